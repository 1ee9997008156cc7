// The company's segment profile as far as navigation needs it: which optional modules are on,
// and so which screen keys the menu, the quick search, the last-view restore and abrir accept.
// The profile's own screen builds on these.

const LM_SEGMENT_MS = 10000;
const LM_SEGMENT_MODULES = [
  { key: 'estoque', nome: 'Estoque e logística', descricao: 'Movimentações, inventário, estoque crítico, patrimônio e transferências.', telas: ['estoque', 'inventario', 'critico', 'patrimonio', 'transferencia', 'relestoque'] },
  { key: 'compras', nome: 'Compras de mercadorias', descricao: 'Pedidos de compra, entrada de mercadorias e histórico de compras.', telas: ['pedcompra', 'compras', 'histcompras'] },
  { key: 'lotes', nome: 'Lotes e validade', descricao: 'Rastreio de lotes e acompanhamento de vencimentos. Requer estoque.', telas: ['lotes', 'controllotes'] },
  { key: 'fiscal', nome: 'NF-e de mercadorias', descricao: 'Notas de entrada e saída e aba fiscal do produto. Requer configuração fiscal própria.', telas: ['nfeentrada', 'nfeout'] },
  { key: 'pdv', nome: 'Frente de caixa', descricao: 'PDV, operação de caixa e histórico de caixas.', telas: ['pdv', 'caixa', 'histcaixa'] },
];

let lmSegmentState = null;
let lmSegmentKey = '';
let lmSegmentLoadError = '';

async function lmSegmentRequest(method, body) {
  const sentToken = token;
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), LM_SEGMENT_MS);
  try {
    const init = {
      method, cache: 'no-store', signal: ctl.signal,
      headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
    };
    if (body !== undefined) init.body = JSON.stringify(body);
    const res = await fetch('/segmento-config', init);
    const text = await res.text();
    let data;
    try {
      data = JSON.parse(text);
    } catch {
      throw new Error(res.ok ? 'O servidor retornou uma resposta inesperada. Recarregue a configuração.'
        : `O servidor não conseguiu concluir a operação (HTTP ${res.status}). Suas escolhas continuam na tela; tente novamente.`);
    }
    if (!res.ok) throw new Error(data && typeof data.detail === 'string' && data.detail ? data.detail : 'Não foi possível salvar ou carregar o segmento.');
    if (token !== sentToken) throw new Error('A sessão mudou. Abra a configuração novamente.');
    lmSegmentState = data;
    lmSegmentKey = sentToken;
    lmSegmentLoadError = '';
    return data;
  } finally {
    clearTimeout(timer);
  }
}

async function lmSegmentLoad() {
  if (lmSegmentKey !== token) {
    lmSegmentState = null;
    lmSegmentKey = '';
  }
  try {
    return await lmSegmentRequest('GET');
  } catch (e) {
    lmSegmentLoadError = e && e.name === 'AbortError' ? 'A consulta demorou mais que o esperado.' : (e && e.message) || 'Não foi possível carregar.';
    return null;
  }
}

function lmSegmentCurrent() {
  return lmSegmentState && lmSegmentKey === token ? lmSegmentState : null;
}

// Without a loaded profile everything counts as enabled: a company is never locked out of its
// screens because the profile could not be read.
function lmSegmentEnabled(module) {
  const cfg = lmSegmentCurrent();
  return !cfg || (Array.isArray(cfg.modulos) && cfg.modulos.includes(module));
}

function lmSegmentVisible(key) {
  if (key === 'segmento') return lmIsAdmin();
  return LM_SEGMENT_MODULES.every((m) => !m.telas.includes(key) || lmSegmentEnabled(m.key));
}
