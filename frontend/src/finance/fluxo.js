// The cash flow ("Fluxo de Caixa"): the unit's entries and exits of a period as the cloud
// service counts them, realised (settlements by the day they were made) or projected (open
// balances by their due dates), with their balance. The dates go as typed, unchecked.

const lmFluxo = {
  TITLE: 'Fluxo de Caixa',
  seq: 0,   // advanced by every load, so an older load answering late is dropped

  filters() {
    return '<div class="toolbar lm-fluxo-filters">'
      + '<label class="lm-inline-field" for="fluxo_ini">De <input id="fluxo_ini" type="date"></label>'
      + '<label class="lm-inline-field" for="fluxo_fim">Até <input id="fluxo_fim" type="date"></label>'
      + '<label class="lm-inline-field" for="fluxo_modo">Modo <select id="fluxo_modo">'
      + '<option value="REALIZADO" selected>REALIZADO</option><option value="PROJETADO">PROJETADO</option></select></label>'
      + lmCheckField('fluxo_vencidos', 'Incluir vencidos', true)
      + '<button type="button" class="btn primary" onclick="carregarFluxoV28()">Aplicar</button>'
      + '<button type="button" class="btn" onclick="imprimirRelatorio()">Imprimir relatório</button>'
      + '</div><div id="fluxo_resultado"></div>';
  },

  // Entries are the RECEITA rows and exits the DESPESA rows, summed in whole cents; a row of any
  // other type is listed as an exit but counted in neither.
  result(modo, list) {
    const rows = lmFo.rows(list);
    let entradas = 0, saidas = 0;
    for (const r of rows) {
      if (r.tipo === 'RECEITA') entradas += lmFo.cents(r.valor);
      else if (r.tipo === 'DESPESA') saidas += lmFo.cents(r.valor);
    }
    return `<p class="lm-fluxo-total" id="fluxo_total"><strong>${esc(modo)} — Entradas: ${esc(moneyBR(entradas / 100))}`
      + ` | Saídas: ${esc(moneyBR(saidas / 100))} | Saldo: ${esc(moneyBR((entradas - saidas) / 100))}</strong></p>`
      + negTable(['Data', 'Tipo', 'Descrição', 'Valor'], rows.map((r) => [
        esc(String(r.data_fluxo ?? '').slice(0, 10)), r.tipo === 'RECEITA' ? 'ENTRADA' : 'SAÍDA', esc(r.descricao), esc(moneyBR(r.valor)),
      ]));
  },

  // A failure of the screen's first load takes the screen's place; a later one is notified and
  // leaves the last result on screen.
  async load(first) {
    if (!document.getElementById('fluxo_resultado')) return false;
    const modo = lmValue('fluxo_modo') || 'REALIZADO';
    const path = '/fluxo-v28' + lmFo.query({
      data_ini: lmValue('fluxo_ini'), data_fim: lmValue('fluxo_fim'), modo,
      incluir_vencidos: lmChecked('fluxo_vencidos') ? 'true' : 'false',
    });
    lmFluxo.seq++;
    const stale = lmLateCheck({ counter: () => lmFluxo.seq, element: 'fluxo_resultado' });
    let rows;
    try {
      rows = await api(path);
    } catch (e) {
      if (stale()) return false;
      if (first) document.getElementById('conteudo').innerHTML = head(lmFluxo.TITLE) + lmErrorNotice(e);
      else lmNotify((e && e.message) || 'Erro', 'error');
      return false;
    }
    if (stale()) return false;
    document.getElementById('fluxo_resultado').innerHTML = lmFluxo.result(modo, rows);
    return true;
  },
};

// The interface fixes the names of the functions below.

async function fluxoCaixa(t) {
  document.getElementById('conteudo').innerHTML = head(lmFluxo.TITLE) + lmFluxo.filters();
  return lmFluxo.load(true);
}

async function carregarFluxoV28() {
  return lmFluxo.load(false);
}

lmScreen({ key: 'fluxo', perm: 'financeiro_ver', icon: 'chart', draw: 'fluxoCaixa',
  places: [['Financeiro', 'Gestão Financeira', 'Fluxo de caixa', 50]] });
