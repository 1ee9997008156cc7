// Which function draws the screen of each key, and with which arguments.
// A screen is wired by defining its global function in its own module (and listing that file in
// modules.list); until then its key opens as "Módulo não mapeado".
const LM_SAME_NAME_SCREENS = [
  'produtos', 'clientes', 'estoque', 'caixa', 'pdv', 'fornecedores', 'vendedores', 'orcamentos', 'usuarios',
  'estrutura', 'empresa', 'inventario', 'patrimonio', 'atividades', 'diagnostico',
];
const LM_TITLE_SCREENS = {
  pedidos: 'pedidosVenda', nfeout: 'notasFiscaisSaida', compras: 'compras', histcompras: 'compras',
  nfeentrada: 'nfeEntradaTela', pedcompra: 'pedidosCompra', lotes: 'lotes', controllotes: 'lotes',
  histcaixa: 'historicoCaixas', critico: 'estoqueCritico', fluxo: 'fluxoCaixa', transferencia: 'transferencias',
  tabela: 'tabelaPrecos', centralconfig: 'centralConfiguracoes', config: 'configuracoes', formas: 'configuracoes',
  relcad: 'relatorios', relvendas: 'relatorios', relestoque: 'relatorios', relfinanceiro: 'relatorios',
  business: 'centralNegocios', backupseg: 'backupTela', backup: 'backupTela', resetdados: 'resetDadosEmpresaTela',
};
const LM_PLAIN_SCREENS = {
  restaurante: 'lmRScreen', oficina: 'lmOSScreen', gestaofinanceira: 'lmGScreen',
  primeirospassos: 'lmOBScreen', segmento: 'lmSegmentScreen', dashboard: 'dashboard',
};

// [function name, ...arguments] for a key, or null for a key no screen answers to.
function lmScreenCall(key, title) {
  if (Object.hasOwn(LM_PLAIN_SCREENS, key)) return [LM_PLAIN_SCREENS[key]];
  if (key === 'loja') return ['lmRetailScreen', lmRetailCan('produtos_ver') ? 'grades' : 'devolucoes'];
  if (LM_SAME_NAME_SCREENS.includes(key)) return [key, title];
  if (['financeiro', 'pagar', 'receber', 'vencidas'].includes(key)) return ['financeiro', title, key];
  if (Object.hasOwn(LM_TITLE_SCREENS, key)) return [LM_TITLE_SCREENS[key], title];
  return null;
}
