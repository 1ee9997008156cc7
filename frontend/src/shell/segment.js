// The company's segment profile as far as navigation needs it: which optional modules are on,
// and so which screen keys the menu, the quick search, the last-view restore and abrir accept.
// The profile's own screen builds on these.

const LM_SEGMENT_MS = 10000;
// Each module's screen keys (telas) come from the screens' registrations (module).
const LM_SEGMENT_MODULES = [
  { key: 'estoque', nome: 'Estoque e logística', descricao: 'Movimentações, inventário, estoque crítico, patrimônio e transferências.', telas: [] },
  { key: 'compras', nome: 'Compras de mercadorias', descricao: 'Pedidos de compra, entrada de mercadorias e histórico de compras.', telas: [] },
  { key: 'lotes', nome: 'Lotes e validade', descricao: 'Rastreio de lotes e acompanhamento de vencimentos. Requer estoque.', telas: [] },
  { key: 'fiscal', nome: 'NF-e de mercadorias', descricao: 'Notas de entrada e saída e aba fiscal do produto. Requer configuração fiscal própria.', telas: [] },
  { key: 'pdv', nome: 'Frente de caixa', descricao: 'PDV, operação de caixa e histórico de caixas.', telas: [] },
];

let lmSegmentState = null;
let lmSegmentKey = '';
let lmSegmentLoadError = '';  // the interface fixes this name: the start-up reads it

async function lmSegmentRequest(method, body) {
  const sentToken = token;
  const data = await lmRequest('/segmento-config', {
    method, body, timeoutMs: LM_SEGMENT_MS, scope: 'session',
    messages: {
      notJson: (res) => (res.ok ? 'O servidor retornou uma resposta inesperada. Recarregue a configuração.'
        : `O servidor não conseguiu concluir a operação (HTTP ${res.status}). Suas escolhas continuam na tela; tente novamente.`),
      refused: 'Não foi possível salvar ou carregar o segmento.',
      changed: 'A sessão mudou. Abra a configuração novamente.',
    },
  });
  lmSegmentState = data;
  lmSegmentKey = sentToken;
  lmSegmentLoadError = '';
  return data;
}

// The interface fixes this name.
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

// The interface fixes this name.
function lmSegmentCurrent() {
  return lmSegmentState && lmSegmentKey === token ? lmSegmentState : null;
}

// Without a loaded profile everything counts as enabled: a company is never locked out of its
// screens because the profile could not be read.
// The interface fixes this name.
function lmSegmentEnabled(module) {
  const cfg = lmSegmentCurrent();
  return !cfg || (Array.isArray(cfg.modulos) && cfg.modulos.includes(module));
}

// The interface fixes this name.
function lmSegmentVisible(key) {
  if (key === 'segmento') return lmIsAdmin();
  return LM_SEGMENT_MODULES.every((m) => !m.telas.includes(key) || lmSegmentEnabled(m.key));
}
