// Company data: the names, tax number and contacts that printed documents carry. The service
// decides what it accepts; the screen sends what was typed, trimmed. The document hooks add the
// logo panel below the form for the administrator.

// The screen's state and helpers.
const lmEmp = {
  title: 'Dados da Empresa',
  seq: 0,        // advanced by every load, so an older load answering late is dropped
  busy: false,   // the save is under way
  // [input id, record field, label]
  FIELDS: [
    ['emp_nf', 'nome_fantasia', 'Nome fantasia'],
    ['emp_rs', 'razao_social', 'Razão social'],
    ['emp_doc', 'documento', 'CNPJ/CPF'],
    ['emp_tel', 'telefone', 'Telefone'],
    ['emp_email', 'email', 'E-mail'],
    ['emp_end', 'endereco', 'Endereço'],
  ],

  draw(record) {
    const data = record && typeof record === 'object' ? record : {};
    const fields = lmEmp.FIELDS.map(([id, key, label]) => lmField(id, label, typeof data[key] === 'string' ? data[key] : '', { span: 2 }));
    return `<section class="lm-panel lm-emp-form"><div class="formgrid">${fields.join('')}</div>`
      + '<div class="actionbar"><button type="button" class="btn primary" id="lm-emp-save" onclick="salvarEmpresaV28()">Salvar dados da empresa</button></div>'
      + '</section>';
  },
};

// The interface fixes the names of the screen and of its save.

async function empresa(t) {
  if (t) lmEmp.title = t;
  await lmLoadScreen({ title: lmEmp.title, state: lmEmp, load: () => api('/empresa'), draw: lmEmp.draw });
}

async function salvarEmpresaV28() {
  const body = Object.fromEntries(lmEmp.FIELDS.map(([id, key]) => [key, lmValue(id)]));
  // The form keeps what was typed when the service refuses.
  const left = lmLateCheck(), sessionLeft = lmLateCheck({ screen: false, unit: false });
  const saved = await lmSubmit({
    state: lmEmp, button: 'lm-emp-save', call: () => api('/empresa', { method: 'PUT', body: JSON.stringify(body) }),
  });
  if (!saved || sessionLeft()) return;
  if (left()) {
    // The user has moved on: no dialog over the other screen, but documents print the new data.
    lmNotify('Dados salvos com sucesso.', 'success');
    lmDocumentLoad(true);
    return;
  }
  alert('Dados salvos com sucesso.');
  await empresa();
}

lmScreen({ key: 'empresa', perm: 'empresa_editar', icon: 'store', draw: 'empresa',
  places: [
    ['Cadastros', 'Cadastros', 'Empresa', 50],
    ['Administração', 'Configurações', 'Dados da Empresa', 40],
  ] });
