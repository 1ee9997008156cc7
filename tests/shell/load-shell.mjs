// Loads page modules from frontend/src into a fresh vm context, the way the page runs them: one
// classic script after another sharing one global scope. Only modules that need no page at load
// time are loaded here; the rest is exercised in Chromium.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import vm from 'node:vm';

export const SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../frontend/src');

// The screens' files come with them: their registrations fill the menu, the permission table and
// the dispatch.
export const PURE_MODULES = [
  'shell/kit-text.js', 'shell/kit-table.js', 'shell/session.js', 'shell/kit-screen.js', 'shell/notify.js',
  'shell/notices.js', 'shell/segment.js', 'shell/first-steps.js', 'shell/icons.js', 'shell/menu-tree.js',
  'shell/screens.js', 'shell/quick.js', 'shell/planned-screens.js', 'admin/segmento.js', 'admin/primeiros-passos.js',
  'admin/estrutura.js', 'admin/empresa.js', 'admin/usuarios.js', 'sales/pdv-state.js', 'sales/pdv.js', 'sales/venda-documento.js', 'sales/ver-documento.js', 'sales/orcamentos.js', 'sales/caixa.js', 'sales/caixa-historico.js',
  'sales/pedidos.js', 'sales/pedidos-form.js',
  'catalog/produtos.js',
  'catalog/estoque-movimentos.js', 'catalog/estoque-inventario.js', 'catalog/estoque-critico.js', 'catalog/estoque-patrimonio.js', 'catalog/contatos.js',
  'finance/contas.js', 'finance/contas-forms.js',
  'finance/financeiro.js', 'finance/fluxo.js', 'sales/vendedores.js', 'insight/dashboard.js',
  'fiscal/nfe-saida.js', 'fiscal/config.js',
];

export function loadShell(files = PURE_MODULES, { now } = {}) {
  // localStorage is part of the browser the modules expect; an in-memory one behaves the same.
  const store = new Map();
  const ctx = vm.createContext({
    console,
    localStorage: {
      getItem: (k) => (store.has(k) ? store.get(k) : null),
      setItem: (k, v) => store.set(k, String(v)),
      removeItem: (k) => store.delete(k),
    },
  });
  ctx.window = ctx;
  // Modules that listen to page events at load time get somewhere to register; no event fires.
  ctx.addEventListener = () => {};
  ctx.document = { addEventListener: () => {}, querySelectorAll: () => [] };
  if (now !== undefined) {
    vm.runInContext(`Date = class extends Date {
      constructor(...a) { if (a.length) super(...a); else super(${Number(now)}); }
      static now() { return ${Number(now)}; }
    };`, ctx);
  }
  for (const file of files) {
    vm.runInContext(readFileSync(path.join(SRC, file), 'utf8'), ctx, { filename: file });
  }
  const run = (code) => vm.runInContext(code, ctx);
  return { ctx, run, store };
}

// Signs a user in as far as the pure modules care: who they are and what they were granted.
export function signIn(run, { perfil = 'VENDEDOR', perms = {}, id = 7, tenant = 'tenant_00112233445566aa', extra = {} } = {}) {
  run(`token = 'x.y.z'; me = ${JSON.stringify({ id, nome: 'Ana', usuario: 'ana', perfil, tenant_schema: tenant, unidade_id: 1, ...extra })};
       perms = ${JSON.stringify(perms)}; lmSegmentState = null; lmSegmentKey = '';`);
}
