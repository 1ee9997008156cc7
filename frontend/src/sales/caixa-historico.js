// History of cash sessions ("Histórico de Caixas"): the unit's latest sessions, filtered on this
// computer by the date they were opened.

// The screen's state and helpers.
const lmHc = {
  LIMIT: 2000,
  title: 'Histórico de caixas',
  seq: 0,  // advanced by every load, so an older load answering late is dropped

  money(value) {
    return value === null || value === undefined || value === '' ? '-' : esc(moneyBR(value));
  },

  // The date filter works on the rows that arrived, by the day each session was opened.
  draw(list, ini, fim) {
    const rows = Array.isArray(list) ? list.filter((r) => r && typeof r === 'object') : [];
    const kept = rows.filter((r) => {
      const day = String(r.aberto_em ?? '').slice(0, 10);
      return (!ini || day >= ini) && (!fim || day <= fim);
    });
    const period = ini || fim ? 'Período: ' + (ini || 'início') + ' até ' + (fim || 'hoje') : 'Todos os registros';
    const money = lmHc.money;
    const table = negTable(
      ['Caixa', 'Abertura', 'Fechamento', 'Inicial', 'Final', 'Vendas', 'Dinheiro', 'PIX', 'Cartão', 'Prazo', 'Status', 'Usuário', 'Conferência'],
      kept.map((r) => [
        esc(r.id), esc(lmDateBR(r.aberto_em)), esc(lmDateBR(r.fechado_em)), money(r.valor_abertura), money(r.valor_fechamento),
        money(r.total_vendas), money(r.dinheiro), money(r.pix), money(r.cartao), money(r.prazo),
        esc(r.status), esc(r.usuario),
        r.conferencia_fechamento === true
          ? `<button type="button" class="btn" onclick="lmCFHistory(${esc(JSON.stringify(Number(r.id)))})">Ver conferência</button>` : '—',
      ]));
    return `<div class="toolbar no-print lm-hc-toolbar">
        <div class="field"><label for="hc_ini">Data inicial</label><input id="hc_ini" type="date" value="${esc(ini)}"></div>
        <div class="field"><label for="hc_fim">Data final</label><input id="hc_fim" type="date" value="${esc(fim)}"></div>
        <button type="button" class="btn primary" onclick="historicoCaixas()">Filtrar</button>
        <button type="button" class="btn" onclick="limparFiltroHistoricoCaixas()">Limpar</button>
        <button type="button" class="btn" onclick="imprimirRelatorio()">Imprimir relatório</button>
      </div>
      <p class="subtle" id="hc_periodo">${esc(period + ' • ' + kept.length + ' registro(s)')}</p>
      ${table}`;
  },
};

// The interface fixes the names of the screen and of its filter reset.

async function historicoCaixas(title) {
  lmHc.title = title || lmHc.title;
  const ini = document.getElementById('hc_ini')?.value || '';
  const fim = document.getElementById('hc_fim')?.value || '';
  if (ini && fim && ini > fim) {
    alert('A data inicial não pode ser maior que a data final.');
    return;
  }
  await lmLoadScreen({
    title: lmHc.title, state: lmHc,
    load: () => api('/caixas/historico?unidade_id=' + encodeURIComponent(unidadeId) + '&limite=' + lmHc.LIMIT),
    draw: (list) => lmHc.draw(list, ini, fim),
  });
}

function limparFiltroHistoricoCaixas() {
  for (const id of ['hc_ini', 'hc_fim']) {
    const field = document.getElementById(id);
    if (field) field.value = '';
  }
  return historicoCaixas();
}

lmScreen({ key: 'histcaixa', perm: 'caixa_ver', icon: 'clock', module: 'pdv', draw: 'historicoCaixas',
  places: [
    ['Vendas', 'Gestão', 'Histórico de caixas', 80],
    ['Financeiro', 'Gestão Financeira', 'Histórico de caixas', 70],
  ] });
