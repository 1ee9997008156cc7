// Critical stock ("Estoque Crítico"): the products the cloud service counts as at or below their
// minimum, with what their stock is worth at cost.

const lmCrit = {
  seq: 0,
  loadSeq: 0,

  draw(depositos) {
    return lmStock.toolbar('crit', depositos, 'carregarCriticoV28');
  },

  table(answer) {
    const rows = lmStock.rows(answer && answer.linhas);
    const table = negTable(['ID', 'Código', 'Produto', 'Estoque', 'Mínimo', 'Falta p/ mínimo', 'Custo', 'Preço'], rows.map((r) => {
      // max(0, minimum − stock), in thousandths so that 0.1 short reads 0.1
      const falta = Math.max(0, lmStock.thousandths(r.estoque_minimo) - lmStock.thousandths(r.quantidade)) / 1000;
      return [lmStock.number(r.id), esc(r.codigo), esc(r.nome), lmStock.number(r.quantidade), lmStock.number(r.estoque_minimo),
        falta, esc(moneyBR(r.custo)), esc(moneyBR(r.preco))];
    }));
    return table + `<p class="lm-stock-total" id="crit_total">${esc(rows.length + ' produto(s) crítico(s) | Patrimônio a custo: '
      + moneyBR(answer && answer.patrimonio_custo))}</p>`;
  },
};

// The interface fixes this name.
async function estoqueCritico(titulo) {
  const drawn = await lmLoadScreen({
    title: 'Estoque Crítico', state: lmCrit, load: () => lmStock.depositos(), draw: (depositos) => lmCrit.draw(depositos),
  });
  if (drawn) await carregarCriticoV28();
}

// The interface fixes this name.
async function carregarCriticoV28() {
  await lmStock.reload({
    state: lmCrit, listId: 'crit_lista', path: '/estoque-v28/critico', params: { busca: lmValue('crit_busca') }, deposito: lmValue('crit_deposito'),
    render: lmCrit.table,
  });
}

lmScreen({ key: 'critico', perm: 'produtos_ver', icon: 'alert', module: 'estoque', draw: 'estoqueCritico',
  places: [['Estoque', 'Estoque', 'Estoque Crítico', 40]] });
