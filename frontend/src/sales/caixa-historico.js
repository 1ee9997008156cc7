// History of cash sessions ("Histórico de Caixas"): the unit's latest sessions, filtered on this
// computer by the date they were opened.

const LM_HC_LIMIT = 2000;
let lmHcTitle = 'Histórico de caixas';
let lmHcSeq = 0;

function lmHcMoney(value) {
  return value === null || value === undefined || value === '' ? '-' : esc(moneyBR(value));
}

async function historicoCaixas(title) {
  lmHcTitle = title || lmHcTitle;
  const ini = document.getElementById('hc_ini')?.value || '';
  const fim = document.getElementById('hc_fim')?.value || '';
  if (ini && fim && ini > fim) {
    alert('A data inicial não pode ser maior que a data final.');
    return;
  }
  // Another screen opened meanwhile (lmOpenSeq moves on every opening) must not be replaced.
  const seq = ++lmHcSeq, unit = unidadeId, session = token, opened = lmOpenSeq, shownTitle = lmHcTitle;
  const current = () => seq === lmHcSeq && unit === unidadeId && session === token && opened === lmOpenSeq;
  const area = document.getElementById('conteudo');
  let rows;
  try {
    const list = await api('/caixas/historico?unidade_id=' + encodeURIComponent(unit) + '&limite=' + LM_HC_LIMIT);
    rows = Array.isArray(list) ? list.filter((r) => r && typeof r === 'object') : [];
  } catch (e) {
    if (current()) area.innerHTML = head(shownTitle) + `<div class="notice lm-error">${esc(e.message)}</div>`;
    return;
  }
  if (!current()) return;
  // The date filter works on the rows that arrived, by the day each session was opened.
  const kept = rows.filter((r) => {
    const day = String(r.aberto_em ?? '').slice(0, 10);
    return (!ini || day >= ini) && (!fim || day <= fim);
  });
  const period = ini || fim ? 'Período: ' + (ini || 'início') + ' até ' + (fim || 'hoje') : 'Todos os registros';
  const table = negTable(
    ['Caixa', 'Abertura', 'Fechamento', 'Inicial', 'Final', 'Vendas', 'Dinheiro', 'PIX', 'Cartão', 'Prazo', 'Status', 'Usuário', 'Conferência'],
    kept.map((r) => [
      esc(r.id), esc(lmDateBR(r.aberto_em)), esc(lmDateBR(r.fechado_em)), lmHcMoney(r.valor_abertura), lmHcMoney(r.valor_fechamento),
      lmHcMoney(r.total_vendas), lmHcMoney(r.dinheiro), lmHcMoney(r.pix), lmHcMoney(r.cartao), lmHcMoney(r.prazo),
      esc(r.status), esc(r.usuario),
      r.conferencia_fechamento === true
        ? `<button type="button" class="btn" onclick="lmCFHistory(${esc(JSON.stringify(Number(r.id)))})">Ver conferência</button>` : '—',
    ]));
  area.innerHTML = head(shownTitle) + `<div class="toolbar no-print lm-hc-toolbar">
      <div class="field"><label for="hc_ini">Data inicial</label><input id="hc_ini" type="date" value="${esc(ini)}"></div>
      <div class="field"><label for="hc_fim">Data final</label><input id="hc_fim" type="date" value="${esc(fim)}"></div>
      <button type="button" class="btn primary" onclick="historicoCaixas()">Filtrar</button>
      <button type="button" class="btn" onclick="limparFiltroHistoricoCaixas()">Limpar</button>
      <button type="button" class="btn" onclick="imprimirRelatorio()">Imprimir relatório</button>
    </div>
    <p class="subtle" id="hc_periodo">${esc(period + ' • ' + kept.length + ' registro(s)')}</p>
    ${table}`;
}

function limparFiltroHistoricoCaixas() {
  for (const id of ['hc_ini', 'hc_fim']) {
    const field = document.getElementById(id);
    if (field) field.value = '';
  }
  return historicoCaixas();
}
