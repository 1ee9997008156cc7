// Company data: the names, tax number and contacts that printed documents carry. The service
// decides what it accepts; the screen sends what was typed, trimmed. The document hooks add the
// logo panel below the form for the administrator.

const LM_EMP_TITLE = 'Dados da Empresa';
// [input id, record field, label]
const LM_EMP_FIELDS = [
  ['emp_nf', 'nome_fantasia', 'Nome fantasia'],
  ['emp_rs', 'razao_social', 'Razão social'],
  ['emp_doc', 'documento', 'CNPJ/CPF'],
  ['emp_tel', 'telefone', 'Telefone'],
  ['emp_email', 'email', 'E-mail'],
  ['emp_end', 'endereco', 'Endereço'],
];

let lmEmpTitle = LM_EMP_TITLE;
let lmEmpSeq = 0;
let lmEmpBusy = false;

async function empresa(t) {
  if (t) lmEmpTitle = t;
  const title = lmEmpTitle;
  const seq = ++lmEmpSeq;
  const sentToken = token, sentUnit = unidadeId, sentScreen = lmOpenSeq;
  // Dropped when a newer load, another screen, or a change of company or unit came meanwhile.
  const stale = () => seq !== lmEmpSeq || lmOpenSeq !== sentScreen || token !== sentToken || unidadeId !== sentUnit;
  const area = document.getElementById('conteudo');
  let record;
  try {
    record = await api('/empresa');
  } catch (e) {
    if (stale()) return;
    area.innerHTML = head(title) + `<div class="notice lm-error">${esc((e && e.message) || 'Erro')}</div>`;
    return;
  }
  if (stale()) return;
  const data = record && typeof record === 'object' ? record : {};
  const fields = LM_EMP_FIELDS.map(([id, key, label]) => {
    const value = typeof data[key] === 'string' ? data[key] : '';
    return `<div class="field span2"><label for="${id}">${label}</label><input id="${id}" value="${esc(value)}"></div>`;
  });
  area.innerHTML = head(title)
    + `<section class="lm-panel lm-emp-form"><div class="formgrid">${fields.join('')}</div>`
    + '<div class="actionbar"><button type="button" class="btn primary" id="lm-emp-save" onclick="salvarEmpresaV28()">Salvar dados da empresa</button></div>'
    + '</section>';
}

async function salvarEmpresaV28() {
  if (lmEmpBusy) return;
  const body = {};
  for (const [id, key] of LM_EMP_FIELDS) {
    const input = document.getElementById(id);
    body[key] = input ? String(input.value).trim() : '';
  }
  const sentToken = token, screen = lmOpenSeq;
  const button = document.getElementById('lm-emp-save');
  lmEmpBusy = true;
  if (button) button.disabled = true;
  try {
    await api('/empresa', { method: 'PUT', body: JSON.stringify(body) });
  } catch (e) {
    // The form keeps what was typed; a refusal for a session already gone is nobody's to read.
    if (token === sentToken) lmNotify((e && e.message) || 'Erro', 'error');
    return;
  } finally {
    lmEmpBusy = false;
    if (button) button.disabled = false;
  }
  if (token !== sentToken) return;
  if (lmOpenSeq !== screen) {
    // The user has moved on: no dialog over the other screen, but documents print the new data.
    lmNotify('Dados salvos com sucesso.', 'success');
    lmDocumentLoad(true);
    return;
  }
  alert('Dados salvos com sucesso.');
  await empresa();
}
