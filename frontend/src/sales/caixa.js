// Cash register ("Caixa"): the unit's terminals, the chosen terminal's session, opening it,
// supplies and withdrawals. The closing check lives in caixa-fechamento.js.

// The screen's state and helpers, shared with the closing check (caixa-fechamento.js).
const lmCx = {
  _cxTerminalId: null,  // the chosen terminal, kept for the life of the page
  _cxResumo: null,      // the latest summary of that terminal
  _lmCFPending: null,   // { request, report, scope } of the latest closing check
  terminais: [],
  seq: 0,               // advanced by every load, so an older load answering late is dropped
  busy: false,          // opening the session or a movement is under way
  movAttempt: null,     // { signature, key } of the movement in the open panel

  terminalName() {
    const t = lmCx.terminais.find((x) => String(x.id) === String(lmCx._cxTerminalId));
    const name = t ? lmRecordLabel(t) : '';
    return name || 'Caixa';
  },

  // The late-answer check of a load that draws into the given element.
  late(element) {
    lmCx.seq++;
    return lmLateCheck({ counter: () => lmCx.seq, element });
  },

  row(label, value) {
    return `<div class="lm-cx-row"><span>${esc(label)}</span><strong>${esc(value)}</strong></div>`;
  },

  // The session is open and its summary on screen.
  open() {
    const r = lmCx._cxResumo;
    return Boolean(r && r.status === 'ABERTO' && r.caixa);
  },
};

// The interface fixes the names of the functions below (the screen and its buttons).

async function caixa(title) {
  title = title || 'Caixa';
  const stale = lmCx.late('lmCxRoot'), unit = unidadeId;
  const area = document.getElementById('conteudo');
  area.innerHTML = head(title) + '<div id="lmCxRoot"><div class="notice">Carregando caixa…</div></div>';
  try {
    const list = await api('/caixas-terminais?unidade_id=' + encodeURIComponent(unit));
    if (stale()) return;
    lmCx.terminais = Array.isArray(list) ? list.filter((t) => t && typeof t === 'object') : [];
    const root = document.getElementById('lmCxRoot');
    if (!lmCx.terminais.length) {
      root.innerHTML = '<div class="notice"><strong>Nenhum caixa/terminal cadastrado nesta loja.</strong>'
        + '<p>Cadastre um terminal em Administração → Lojas, Estoques e Caixas.</p></div>';
      return;
    }
    if (!lmCx.terminais.some((t) => String(t.id) === String(lmCx._cxTerminalId))) lmCx._cxTerminalId = lmCx.terminais[0].id;
    root.innerHTML = `<div class="toolbar lm-cx-toolbar">
        <label for="cx_terminal">Terminal: </label>
        <select id="cx_terminal" onchange="lmCx._cxTerminalId = this.value; carregarCaixaV28()">${opt(lmCx.terminais, lmCx._cxTerminalId)}</select>
        <button type="button" class="btn" onclick="carregarCaixaV28()">Atualizar</button>
      </div>
      <div id="lmCxBody"></div>`;
    await carregarCaixaV28();
  } catch (e) {
    if (!stale()) document.getElementById('lmCxRoot').innerHTML = lmErrorNotice(e);
  }
}

async function carregarCaixaV28() {
  const body = document.getElementById('lmCxBody');
  if (!body) return;
  const stale = lmCx.late('lmCxBody'), unit = unidadeId, terminal = lmCx._cxTerminalId;
  try {
    const r = await api('/caixa/resumo?unidade_id=' + encodeURIComponent(unit) + '&caixa_terminal_id=' + encodeURIComponent(terminal));
    if (stale()) return;
    lmCx._cxResumo = r && typeof r === 'object' ? r : {};
    const name = lmCx.terminalName();
    if (!lmCx.open()) {
      document.getElementById('lmCxBody').innerHTML = `<section class="lm-panel lm-cx-closed">
        <h3>${esc(name + ' está fechado.')}</h3>
        <div class="field"><label for="cx_abertura">Valor de abertura</label>
          <input id="cx_abertura" type="number" min="0" step="0.01" inputmode="decimal" value="0"></div>
        <button type="button" id="cx_abrir" class="btn primary" onclick="abrirCaixaV28()">${esc('Abrir ' + name)}</button>
      </section>`;
      return;
    }
    const c = lmCx._cxResumo.caixa;
    const openName = lmTextOr(c.terminal_nome, name);
    const f = lmCx._cxResumo.formas && typeof lmCx._cxResumo.formas === 'object' ? lmCx._cxResumo.formas : {};
    const moves = Array.isArray(lmCx._cxResumo.movimentos) ? lmCx._cxResumo.movimentos.filter((m) => m && typeof m === 'object') : [];
    const rows = moves.map((m) => [esc(m.tipo), esc(m.descricao), esc(moneyBR(m.valor)), esc(lmDateBR(m.criado_em)), esc(m.usuario_nome)]);
    document.getElementById('lmCxBody').innerHTML = `<div class="lm-cx-cards">
        <section class="lm-panel"><h3>${esc(openName + ' — Caixa #' + c.id + ' ABERTO')}</h3>
          ${lmCx.row('Abertura', lmTextOr(c.aberto_em, '-'))}${lmCx.row('Valor inicial', moneyBR(c.valor_abertura))}</section>
        <section class="lm-panel"><h3>Vendas por pagamento</h3>
          ${lmCx.row('Dinheiro', moneyBR(f.DINHEIRO))}${lmCx.row('PIX', moneyBR(f.PIX))}${lmCx.row('Cartão', moneyBR(f.CARTAO))}
          ${lmCx.row('Prazo', moneyBR(f.PRAZO))}${lmCx.row('Total', moneyBR(f.TOTAL))}</section>
        <section class="lm-panel"><h3>Movimentos</h3>
          ${lmCx.row('Suprimentos', moneyBR(lmCx._cxResumo.suprimentos))}${lmCx.row('Sangrias', moneyBR(lmCx._cxResumo.sangrias))}
          ${lmCx.row('Dinheiro esperado', moneyBR(lmCx._cxResumo.dinheiro_esperado))}</section>
      </div>
      <div class="actionbar">
        <button type="button" class="btn" onclick="movCaixaV28('SUPRIMENTO')">Registrar suprimento</button>
        <button type="button" class="btn" onclick="movCaixaV28('SANGRIA')">Registrar sangria</button>
      </div>
      ${lmCFForm()}
      <h3>Movimentações do caixa</h3>
      ${negTable(['Tipo', 'Descrição', 'Valor', 'Data', 'Usuário'], rows)}`;
  } catch (e) {
    if (!stale()) document.getElementById('lmCxBody').innerHTML = lmErrorNotice(e);
  }
}

async function abrirCaixaV28() {
  const typed = lmValue('cx_abertura');
  await lmSubmit({
    state: lmCx, button: 'cx_abrir',
    call: async () => {
      await api('/caixa/abrir', {
        method: 'POST',
        body: JSON.stringify({ unidade_id: unidadeId, caixa_terminal_id: Number(lmCx._cxTerminalId), valor_abertura: typed === '' ? 0 : Number(typed) }),
      });
      await carregarCaixaV28();
    },
  });
}

function movCaixaV28(type) {
  if (!lmCx.open()) return;
  const kind = type === 'SANGRIA' ? 'SANGRIA' : 'SUPRIMENTO';
  const title = kind === 'SANGRIA' ? 'Registrar sangria' : 'Registrar suprimento';
  const id = Number(lmCx._cxResumo.caixa.id);
  lmCx.movAttempt = null;  // a new movement, even with the same values as the last one
  openModal(title, `<div class="lm-pdv-form">
      <div class="field"><label for="cx_mov_desc">Descrição</label><input id="cx_mov_desc" type="text" maxlength="200" autocomplete="off"></div>
      <div class="field"><label for="cx_mov_valor">Valor</label><input id="cx_mov_valor" type="number" min="0.01" step="0.01" inputmode="decimal"></div>
    </div>`,
  `<button type="button" class="btn" onclick="closeModal()">Cancelar</button>
   <button type="button" id="cx_mov_ok" class="btn primary" onclick="salvarMovCaixaV28('${kind}', ${id})">Confirmar</button>`);
  document.getElementById('cx_mov_desc')?.focus();
}

async function salvarMovCaixaV28(type, sessionId) {
  const typed = lmValue('cx_mov_valor');
  const body = { caixa_id: Number(sessionId), tipo: type, descricao: lmValue('cx_mov_desc'), valor: typed === '' ? 0 : Number(typed) };
  // Confirmed again after a failure, unchanged, the movement keeps its key: if the lost answer
  // was of a recorded movement, the cloud service answers that one instead of recording another.
  lmCx.movAttempt = lmAttempt(lmCx.movAttempt, body);
  body.chave = lmCx.movAttempt.key;
  await lmSubmit({
    state: lmCx, button: 'cx_mov_ok',
    call: async () => {
      await api('/caixa/movimento', { method: 'POST', body: JSON.stringify(body) });
      closeModal();
      await carregarCaixaV28();
    },
  });
}

lmScreen({ key: 'caixa', perm: 'caixa_ver', icon: 'wallet', module: 'pdv', draw: 'caixa',
  places: [
    ['Vendas', 'Gestão', 'Caixa', 70],
    ['Financeiro', 'Gestão Financeira', 'Controle de caixa', 60],
  ] });
