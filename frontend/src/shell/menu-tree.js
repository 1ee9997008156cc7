// The menu tree and who may open which screen.
// Labels are part of the dispatch: several screens choose their variant from the title.

const menu = [
  { nome: 'Negócios', colunas: [
    { titulo: 'Central de Negócios', links: [['Abrir Central de Negócios', 'business']] },
  ] },
  { nome: 'Cadastros', colunas: [
    { titulo: 'Cadastros', links: [
      ['Produtos', 'produtos'], ['Clientes', 'clientes'], ['Vendedores', 'vendedores'], ['Fornecedores', 'fornecedores'],
      ['Empresa', 'empresa'], ['Usuários / Funcionários', 'usuarios'],
    ] },
    { titulo: 'Ferramentas', links: [
      ['Movimentações de estoque', 'estoque'], ['Contas financeiras', 'financeiro'], ['Formas de pagamento', 'formas'],
      ['Configurações gerais', 'config'], ['Relatórios de Cadastros', 'relcad'],
    ] },
  ] },
  { nome: 'Vendas', colunas: [
    { titulo: 'Gestão', links: [
      ['Pedidos de Venda', 'pedidos'], ['Recursos para lojas', 'loja'], ['Restaurante: mesas e comandas', 'restaurante'],
      ['Notas Fiscais de Saída', 'nfeout'], ['Orçamentos', 'orcamentos'], ['Frente de Caixa', 'pdv'], ['Caixa', 'caixa'],
      ['Histórico de caixas', 'histcaixa'], ['Ver relatórios de vendas', 'relvendas'],
    ] },
    { titulo: 'Logística', links: [
      ['Movimentações de estoque', 'estoque'], ['Produtos / Estoque', 'produtos'], ['Tabela de Preços', 'tabela'],
    ] },
    { titulo: 'Serviços', links: [
      ['Ordens de serviço e agenda', 'oficina'], ['Clientes', 'clientes'], ['Cobranças / Contas a receber', 'receber'],
    ] },
  ] },
  { nome: 'Estoque', colunas: [
    { titulo: 'Compras', links: [
      ['Notas Fiscais de Entrada', 'nfeentrada'], ['Pedidos de Compra', 'pedcompra'], ['Entrada de Mercadoria', 'compras'],
      ['Histórico de compras', 'histcompras'], ['Fornecedores', 'fornecedores'], ['Ver relatórios de compras e estoque', 'relestoque'],
    ] },
    { titulo: 'Estoque', links: [
      ['Produtos / Estoque', 'produtos'], ['Lançamentos / Movimentações de estoque', 'estoque'], ['Inventário / Conferência', 'inventario'],
      ['Estoque Crítico', 'critico'], ['Lotes e Validade', 'lotes'], ['Patrimônio em Estoque', 'patrimonio'],
      ['Controle de lotes', 'controllotes'], ['Transferência entre Depósitos', 'transferencia'],
    ] },
  ] },
  { nome: 'Financeiro', colunas: [
    { titulo: 'Gestão Financeira', links: [
      ['Financeiro e gestão', 'gestaofinanceira'], ['Resumo financeiro', 'financeiro'], ['Contas a pagar', 'pagar'],
      ['Contas a receber', 'receber'], ['Fluxo de caixa', 'fluxo'], ['Controle de caixa', 'caixa'],
      ['Histórico de caixas', 'histcaixa'], ['Ver relatórios financeiros', 'relfinanceiro'],
    ] },
    { titulo: 'Ferramentas Financeiras', links: [['Contas vencidas', 'vencidas']] },
  ] },
  { nome: 'Administração', colunas: [
    { titulo: 'Configurações', links: [
      ['Primeiros passos', 'primeirospassos'], ['Central de Configurações', 'centralconfig'], ['Segmento da empresa', 'segmento'],
      ['Dados da Empresa', 'empresa'], ['Usuários e Permissões', 'usuarios'], ['Lojas, Estoques e Caixas', 'estrutura'],
    ] },
    { titulo: 'Segurança e Dados', links: [
      ['Resumo do Dia / Diagnóstico', 'diagnostico'], ['Registro de Atividades', 'atividades'], ['Backup e Segurança', 'backupseg'],
      ['Backup / Restauração', 'backup'], ['Resetar dados da empresa', 'resetdados'],
    ] },
  ] },
];

// Keys missing here (nfeout, nfeentrada, centralconfig) are the administrator's alone; loja,
// restaurante, segmento and primeirospassos follow rules of their own in v28CanKey.
const V28_KEY_PERM = {
  business: 'dashboard',
  produtos: 'produtos_ver', clientes: 'clientes_ver', vendedores: 'clientes_ver', fornecedores: 'fornecedores_ver',
  empresa: 'empresa_editar', usuarios: 'usuarios_administrar',
  estoque: 'produtos_ver', financeiro: 'financeiro_ver', formas: 'configuracoes_editar', config: 'configuracoes_editar',
  relcad: 'relatorios_ver',
  pedidos: 'vendas_ver', orcamentos: 'vendas_ver', pdv: 'pdv_vender', caixa: 'caixa_ver', histcaixa: 'caixa_ver',
  relvendas: 'relatorios_ver', tabela: 'produtos_ver', oficina: 'os_ver', receber: 'financeiro_ver',
  pedcompra: 'compras_criar', compras: 'compras_criar', histcompras: 'compras_ver', relestoque: 'relatorios_ver',
  inventario: 'estoque_ajustar', critico: 'produtos_ver', lotes: 'produtos_ver', patrimonio: 'produtos_ver',
  controllotes: 'produtos_ver', transferencia: 'estoque_transferir',
  gestaofinanceira: 'financeiro_ver', pagar: 'financeiro_ver', fluxo: 'financeiro_ver', relfinanceiro: 'relatorios_ver',
  vencidas: 'financeiro_ver',
  estrutura: 'empresa_editar', diagnostico: 'relatorios_ver', atividades: 'atividades_ver',
  backupseg: 'backup_administrar', backup: 'backup_administrar', resetdados: 'empresa_editar',
};

function v28CanKey(key) {
  if (key === 'primeirospassos') return lmOBAllowed();
  if (key === 'restaurante') return lmIsAdmin() || Boolean(perms.rest_ver) || Boolean(perms.rest_cozinha);
  if (key === 'loja') return lmIsAdmin() || Boolean(perms.produtos_ver) || Boolean(perms.vendas_ver);
  if (key === 'segmento') return lmIsAdmin();
  if (lmIsAdmin()) return true;
  return Object.hasOwn(V28_KEY_PERM, key) && Boolean(perms[V28_KEY_PERM[key]]);
}

// The tree as this user sees it: keys they may open and the segment profile shows; columns and
// groups left empty disappear. The "Estoque" group goes as a whole when the company uses none
// of the modules it serves.
function lmVisibleMenu() {
  const stockGroup = ['estoque', 'compras', 'fiscal'].some((m) => lmSegmentEnabled(m));
  const groups = [];
  for (const g of menu) {
    if (g.nome === 'Estoque' && !stockGroup) continue;
    const colunas = g.colunas
      .map((c) => ({ titulo: c.titulo, links: c.links.filter(([, k]) => v28CanKey(k) && lmSegmentVisible(k)) }))
      .filter((c) => c.links.length);
    if (colunas.length) groups.push({ nome: g.nome, colunas });
  }
  return groups;
}
