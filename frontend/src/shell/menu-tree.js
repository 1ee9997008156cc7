// The menu tree and who may open which screen.
// Labels are part of the dispatch: several screens choose their variant from the title.

// The interface fixes this name: the menu tree, groups and columns in order. The links are put
// in by the screens' registrations (lmScreen, shell/screens.js), each at its position.
const menu = [
  { nome: 'Negócios', colunas: ['Central de Negócios'] },
  { nome: 'Cadastros', colunas: ['Cadastros', 'Ferramentas'] },
  { nome: 'Vendas', colunas: ['Gestão', 'Logística', 'Serviços'] },
  { nome: 'Estoque', colunas: ['Compras', 'Estoque'] },
  { nome: 'Financeiro', colunas: ['Gestão Financeira', 'Ferramentas Financeiras'] },
  { nome: 'Administração', colunas: ['Configurações', 'Segurança e Dados'] },
].map((g) => ({ nome: g.nome, colunas: g.colunas.map((titulo) => ({ titulo, links: [] })) }));

// The interface fixes this name: key → permission code, filled by the registrations' perm.
// Keys without a pair (nfeout, nfeentrada, centralconfig) are the administrator's alone; keys
// registered with a rule of their own (may) follow it in v28CanKey.
const V28_KEY_PERM = {};

// The interface fixes this name.
function v28CanKey(key) {
  const screen = lmScreenOf(key);
  if (screen && screen.may) return Boolean(screen.may());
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
