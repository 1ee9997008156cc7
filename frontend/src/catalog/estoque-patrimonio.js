// Stock valuation ("Patrimônio em Estoque"): each product's stock at cost and at sale price as the
// cloud service values it; the totals are summed here, in cents, over the rows shown.

const lmPat = {
  seq: 0,
  loadSeq: 0,

  draw(depositos) {
    return `<p class="screen-note">Valoração detalhada do estoque atual.</p>
      ` + lmStock.toolbar('pat', depositos, 'carregarPatrimonioV28');
  },

  table(list) {
    const rows = lmStock.rows(list);
    let custo = 0, venda = 0;
    for (const r of rows) {
      custo += lmStock.cents(r.valor_custo);
      venda += lmStock.cents(r.valor_venda);
    }
    const table = negTable(['Código', 'Produto', 'Qtd.', 'Custo', 'Preço', 'Valor a custo', 'Valor a venda'], rows.map((r) => [
      esc(r.codigo), esc(r.nome), lmStock.number(r.quantidade), esc(moneyBR(r.custo)), esc(moneyBR(r.preco)),
      esc(moneyBR(r.valor_custo)), esc(moneyBR(r.valor_venda)),
    ]));
    return table + `<p class="lm-stock-total lm-stock-total-right" id="pat_total">${esc('Patrimônio a custo: ' + moneyBR(custo / 100)
      + ' | Potencial a venda: ' + moneyBR(venda / 100) + ' | Margem bruta potencial: ' + moneyBR((venda - custo) / 100))}</p>`;
  },
};

// The interface fixes this name.
async function patrimonio(titulo) {
  const drawn = await lmLoadScreen({
    title: 'Patrimônio em Estoque', state: lmPat, load: () => lmStock.depositos(), draw: (depositos) => lmPat.draw(depositos),
  });
  if (drawn) await carregarPatrimonioV28();
}

// The interface fixes this name.
async function carregarPatrimonioV28() {
  await lmStock.reload({
    state: lmPat, listId: 'pat_lista', path: '/patrimonio-v28', params: { busca: lmValue('pat_busca') }, deposito: lmValue('pat_deposito'),
    render: lmPat.table,
  });
}

lmScreen({ key: 'patrimonio', perm: 'produtos_ver', icon: 'box', module: 'estoque', draw: 'patrimonio',
  places: [['Estoque', 'Estoque', 'Patrimônio em Estoque', 60]] });
