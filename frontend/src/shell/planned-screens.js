// Screens the menu already lists whose modules are not built yet. Each is registered here
// without its function: its key opens as "Módulo não mapeado" until the module defines the named
// function. Building a screen means moving its registration into the screen's own file.

// The restaurant's and the service orders' busy flags: the interface fixes these names, which
// their screens will set while a write is under way; navigation reads them through the guards.
var lmRBusy = false;   // a restaurant operation is under way
var lmOSBusy = false;  // a service order is being saved
var lmOSSeq = 0;       // advanced on leaving, to drop late answers of the service-order screen

lmScreen({ key: 'business', perm: 'dashboard', icon: 'chart', draw: 'centralNegocios',
  places: [['Negócios', 'Central de Negócios', 'Abrir Central de Negócios', 10]] });
lmScreen({ key: 'formas', perm: 'configuracoes_editar', icon: 'wallet', draw: 'configuracoes',
  places: [['Cadastros', 'Ferramentas', 'Formas de pagamento', 30]] });
lmScreen({ key: 'config', perm: 'configuracoes_editar', icon: 'settings', draw: 'configuracoes',
  places: [['Cadastros', 'Ferramentas', 'Configurações gerais', 40]] });
lmScreen({ key: 'relcad', perm: 'relatorios_ver', icon: 'chart', draw: 'relatorios',
  places: [['Cadastros', 'Ferramentas', 'Relatórios de Cadastros', 50]] });
lmScreen({ key: 'loja', may: () => lmIsAdmin() || Boolean(perms.produtos_ver) || Boolean(perms.vendas_ver),
  draw: 'lmRetailScreen', args: () => [lmRetailCan('produtos_ver') ? 'grades' : 'devolucoes'],
  places: [['Vendas', 'Gestão', 'Recursos para lojas', 20]] });
lmScreen({ key: 'restaurante', may: () => lmIsAdmin() || Boolean(perms.rest_ver) || Boolean(perms.rest_cozinha),
  draw: 'lmRScreen', args: () => [],
  places: [['Vendas', 'Gestão', 'Restaurante: mesas e comandas', 30]],
  leave() {
    if (lmRBusy) {
      lmNotify('Aguarde a operação do restaurante.', 'info');
      return false;
    }
    if (typeof lmRStop === 'function') lmRStop();
    return true;
  } });
lmScreen({ key: 'relvendas', perm: 'relatorios_ver', icon: 'chart', draw: 'relatorios',
  places: [['Vendas', 'Gestão', 'Ver relatórios de vendas', 90]] });
lmScreen({ key: 'tabela', perm: 'produtos_ver', icon: 'tag', draw: 'tabelaPrecos',
  places: [['Vendas', 'Logística', 'Tabela de Preços', 30]] });
lmScreen({ key: 'oficina', perm: 'os_ver', draw: 'lmOSScreen', args: () => [],
  places: [['Vendas', 'Serviços', 'Ordens de serviço e agenda', 10]],
  leave() {
    if (lmOSBusy) {
      lmNotify('Aguarde a gravação da ordem de serviço.', 'info');
      return false;
    }
    if (document.getElementById('lm-os-save') && !confirm('Sair do formulário da OS e descartar alterações não salvas?')) return false;
    lmOSSeq++;
    return true;
  } });
lmScreen({ key: 'nfeentrada', icon: 'doc', module: 'fiscal', draw: 'nfeEntradaTela',
  places: [['Estoque', 'Compras', 'Notas Fiscais de Entrada', 10]] });
lmScreen({ key: 'pedcompra', perm: 'compras_criar', icon: 'doc', module: 'compras', draw: 'pedidosCompra',
  places: [['Estoque', 'Compras', 'Pedidos de Compra', 20]] });
lmScreen({ key: 'compras', perm: 'compras_criar', icon: 'box', module: 'compras', draw: 'compras',
  places: [['Estoque', 'Compras', 'Entrada de Mercadoria', 30]] });
lmScreen({ key: 'histcompras', perm: 'compras_ver', icon: 'clock', module: 'compras', draw: 'compras',
  places: [['Estoque', 'Compras', 'Histórico de compras', 40]] });
lmScreen({ key: 'relestoque', perm: 'relatorios_ver', icon: 'chart', module: 'estoque', draw: 'relatorios',
  places: [['Estoque', 'Compras', 'Ver relatórios de compras e estoque', 60]] });
lmScreen({ key: 'lotes', perm: 'produtos_ver', icon: 'clock', module: 'lotes', draw: 'lotes',
  places: [['Estoque', 'Estoque', 'Lotes e Validade', 50]] });
lmScreen({ key: 'controllotes', perm: 'produtos_ver', icon: 'box', module: 'lotes', draw: 'lotes',
  places: [['Estoque', 'Estoque', 'Controle de lotes', 70]] });
lmScreen({ key: 'transferencia', perm: 'estoque_transferir', icon: 'transfer', module: 'estoque', draw: 'transferencias',
  places: [['Estoque', 'Estoque', 'Transferência entre Depósitos', 80]] });
lmScreen({ key: 'gestaofinanceira', perm: 'financeiro_ver', draw: 'lmGScreen', args: () => [],
  places: [['Financeiro', 'Gestão Financeira', 'Financeiro e gestão', 10]] });
lmScreen({ key: 'relfinanceiro', perm: 'relatorios_ver', icon: 'chart', draw: 'relatorios',
  places: [['Financeiro', 'Gestão Financeira', 'Ver relatórios financeiros', 80]] });
lmScreen({ key: 'centralconfig', icon: 'settings', draw: 'centralConfiguracoes',
  places: [['Administração', 'Configurações', 'Central de Configurações', 20]] });
lmScreen({ key: 'diagnostico', perm: 'relatorios_ver', icon: 'chart', draw: 'diagnostico',
  places: [['Administração', 'Segurança e Dados', 'Resumo do Dia / Diagnóstico', 10]] });
lmScreen({ key: 'atividades', perm: 'atividades_ver', icon: 'clock', draw: 'atividades',
  places: [['Administração', 'Segurança e Dados', 'Registro de Atividades', 20]] });
lmScreen({ key: 'backupseg', perm: 'backup_administrar', icon: 'shield', draw: 'backupTela',
  places: [['Administração', 'Segurança e Dados', 'Backup e Segurança', 30]] });
lmScreen({ key: 'backup', perm: 'backup_administrar', icon: 'disk', draw: 'backupTela',
  places: [['Administração', 'Segurança e Dados', 'Backup / Restauração', 40]] });
lmScreen({ key: 'resetdados', perm: 'empresa_editar', icon: 'alert', draw: 'resetDadosEmpresaTela',
  places: [['Administração', 'Segurança e Dados', 'Resetar dados da empresa', 50]] });
