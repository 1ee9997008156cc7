// Cash register ("Caixa"): the unit's terminals, the chosen terminal's session, opening it,
// supplies and withdrawals. The closing check lives in caixa-fechamento.js.

var _cxTerminalId = null;  // kept for the life of the page
var _cxResumo = null;
let lmCxTerminais = [];
let lmCxSeq = 0;

function lmCxTerminalName() {
  const t = lmCxTerminais.find((x) => String(x.id) === String(_cxTerminalId));
  const name = t ? lmRecordLabel(t) : '';
  return name || 'Caixa';
}

// True while the answer of a load started with this sequence, session and unit still belongs on
// screen.
function lmCxCurrent(seq, unit, session, elementId) {
  return seq === lmCxSeq && unit === unidadeId && session === token && Boolean(document.getElementById(elementId));
}

async function caixa(title) {
  title = title || 'Caixa';
  const seq = ++lmCxSeq, unit = unidadeId, session = token;
  const area = document.getElementById('conteudo');
  area.innerHTML = head(title) + '<div id="lmCxRoot"><div class="notice">Carregando caixa…</div></div>';
  try {
    const list = await api('/caixas-terminais?unidade_id=' + encodeURIComponent(unit));
    if (!lmCxCurrent(seq, unit, session, 'lmCxRoot')) return;
    lmCxTerminais = Array.isArray(list) ? list.filter((t) => t && typeof t === 'object') : [];
    const root = document.getElementById('lmCxRoot');
    if (!lmCxTerminais.length) {
      root.innerHTML = '<div class="notice"><strong>Nenhum caixa/terminal cadastrado nesta loja.</strong>'
        + '<p>Cadastre um terminal em Administração → Lojas, Estoques e Caixas.</p></div>';
      return;
    }
    if (!lmCxTerminais.some((t) => String(t.id) === String(_cxTerminalId))) _cxTerminalId = lmCxTerminais[0].id;
    root.innerHTML = `<div class="toolbar lm-cx-toolbar">
        <label for="cx_terminal">Terminal: </label>
        <select id="cx_terminal" onchange="_cxTerminalId = this.value; carregarCaixaV28()">${opt(lmCxTerminais, _cxTerminalId)}</select>
        <button type="button" class="btn" onclick="carregarCaixaV28()">Atualizar</button>
      </div>
      <div id="lmCxBody"></div>`;
    await carregarCaixaV28();
  } catch (e) {
    if (lmCxCurrent(seq, unit, session, 'lmCxRoot')) {
      document.getElementById('lmCxRoot').innerHTML = `<div class="notice lm-error">${esc(e.message)}</div>`;
    }
  }
}

function lmCxRow(label, value) {
  return `<div class="lm-cx-row"><span>${esc(label)}</span><strong>${esc(value)}</strong></div>`;
}

async function carregarCaixaV28() {
  const body = document.getElementById('lmCxBody');
  if (!body) return;
  const seq = ++lmCxSeq, unit = unidadeId, session = token, terminal = _cxTerminalId;
  try {
    const r = await api('/caixa/resumo?unidade_id=' + encodeURIComponent(unit) + '&caixa_terminal_id=' + encodeURIComponent(terminal));
    if (!lmCxCurrent(seq, unit, session, 'lmCxBody')) return;
    _cxResumo = r && typeof r === 'object' ? r : {};
    const name = lmCxTerminalName();
    if (_cxResumo.status !== 'ABERTO' || !_cxResumo.caixa) {
      document.getElementById('lmCxBody').innerHTML = `<section class="lm-panel lm-cx-closed">
        <h3>${esc(name + ' está fechado.')}</h3>
        <div class="field"><label for="cx_abertura">Valor de abertura</label>
          <input id="cx_abertura" type="number" min="0" step="0.01" inputmode="decimal" value="0"></div>
        <button type="button" id="cx_abrir" class="btn primary" onclick="abrirCaixaV28()">${esc('Abrir ' + name)}</button>
      </section>`;
      return;
    }
    const c = _cxResumo.caixa;
    const openName = lmSaleText(c.terminal_nome, name);
    const f = _cxResumo.formas && typeof _cxResumo.formas === 'object' ? _cxResumo.formas : {};
    const moves = Array.isArray(_cxResumo.movimentos) ? _cxResumo.movimentos.filter((m) => m && typeof m === 'object') : [];
    const rows = moves.map((m) => [esc(m.tipo), esc(m.descricao), esc(moneyBR(m.valor)), esc(lmDateBR(m.criado_em)), esc(m.usuario_nome)]);
    document.getElementById('lmCxBody').innerHTML = `<div class="lm-cx-cards">
        <section class="lm-panel"><h3>${esc(openName + ' — Caixa #' + c.id + ' ABERTO')}</h3>
          ${lmCxRow('Abertura', lmSaleText(c.aberto_em, '-'))}${lmCxRow('Valor inicial', moneyBR(c.valor_abertura))}</section>
        <section class="lm-panel"><h3>Vendas por pagamento</h3>
          ${lmCxRow('Dinheiro', moneyBR(f.DINHEIRO))}${lmCxRow('PIX', moneyBR(f.PIX))}${lmCxRow('Cartão', moneyBR(f.CARTAO))}
          ${lmCxRow('Prazo', moneyBR(f.PRAZO))}${lmCxRow('Total', moneyBR(f.TOTAL))}</section>
        <section class="lm-panel"><h3>Movimentos</h3>
          ${lmCxRow('Suprimentos', moneyBR(_cxResumo.suprimentos))}${lmCxRow('Sangrias', moneyBR(_cxResumo.sangrias))}
          ${lmCxRow('Dinheiro esperado', moneyBR(_cxResumo.dinheiro_esperado))}</section>
      </div>
      <div class="actionbar">
        <button type="button" class="btn" onclick="movCaixaV28('SUPRIMENTO')">Registrar suprimento</button>
        <button type="button" class="btn" onclick="movCaixaV28('SANGRIA')">Registrar sangria</button>
      </div>
      ${lmCFForm()}
      <h3>Movimentações do caixa</h3>
      ${negTable(['Tipo', 'Descrição', 'Valor', 'Data', 'Usuário'], rows)}`;
  } catch (e) {
    if (lmCxCurrent(seq, unit, session, 'lmCxBody')) {
      document.getElementById('lmCxBody').innerHTML = `<div class="notice lm-error">${esc(e.message)}</div>`;
    }
  }
}

async function abrirCaixaV28() {
  const field = document.getElementById('cx_abertura');
  const button = document.getElementById('cx_abrir');
  const typed = field ? field.value.trim() : '';
  if (button) button.disabled = true;
  try {
    await api('/caixa/abrir', {
      method: 'POST',
      body: JSON.stringify({ unidade_id: unidadeId, caixa_terminal_id: Number(_cxTerminalId), valor_abertura: typed === '' ? 0 : Number(typed) }),
    });
    await carregarCaixaV28();
  } catch (e) {
    lmNotify(e.message, 'error');
    if (button && button.isConnected) button.disabled = false;
  }
}

function movCaixaV28(type) {
  if (!_cxResumo || _cxResumo.status !== 'ABERTO' || !_cxResumo.caixa) return;
  const kind = type === 'SANGRIA' ? 'SANGRIA' : 'SUPRIMENTO';
  const title = kind === 'SANGRIA' ? 'Registrar sangria' : 'Registrar suprimento';
  const id = Number(_cxResumo.caixa.id);
  openModal(title, `<div class="lm-pdv-form">
      <div class="field"><label for="cx_mov_desc">Descrição</label><input id="cx_mov_desc" type="text" maxlength="200" autocomplete="off"></div>
      <div class="field"><label for="cx_mov_valor">Valor</label><input id="cx_mov_valor" type="number" min="0.01" step="0.01" inputmode="decimal"></div>
    </div>`,
  `<button type="button" class="btn" onclick="closeModal()">Cancelar</button>
   <button type="button" id="cx_mov_ok" class="btn primary" onclick="salvarMovCaixaV28('${kind}', ${id})">Confirmar</button>`);
  document.getElementById('cx_mov_desc')?.focus();
}

async function salvarMovCaixaV28(type, sessionId) {
  const button = document.getElementById('cx_mov_ok');
  const typed = (document.getElementById('cx_mov_valor')?.value || '').trim();
  const body = {
    caixa_id: Number(sessionId),
    tipo: type,
    descricao: (document.getElementById('cx_mov_desc')?.value || '').trim(),
    valor: typed === '' ? 0 : Number(typed),
  };
  if (button) button.disabled = true;
  try {
    await api('/caixa/movimento', { method: 'POST', body: JSON.stringify(body) });
    closeModal();
    await carregarCaixaV28();
  } catch (e) {
    lmNotify(e.message, 'error');
    if (button && button.isConnected) button.disabled = false;
  }
}
