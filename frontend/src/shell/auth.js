// Sign-in overlay, password reset and sign-out.

function lmById(id) {
  return document.getElementById(id);
}

function lmShow(id, shown) {
  const el = lmById(id);
  if (el) el.classList.toggle('hidden', !shown);
}

function lmSetText(id, text) {
  const el = lmById(id);
  if (el) el.textContent = text;
}

function lmShowLoginBox() {
  lmShow('resetBox', false);
  lmShow('loginBox', true);
  lmShow('authOverlay', true);
}

// The interface fixes this name.
function mostrarLoginMarketing() {
  lmShowLoginBox();
  lmSetText('loginMsg', '');
  lmById('usuario').focus();
}

// Closing only hides the overlay; the landing page underneath keeps its scroll position.
// The interface fixes this name.
function fecharAuthMarketing() {
  lmShow('authOverlay', false);
}

let lmSigningIn = false;

// The interface fixes this name.
async function entrar() {
  if (lmSigningIn) return;  // Enter pressed twice must not start two sessions
  lmSigningIn = true;
  lmSetText('loginMsg', '');
  try {
    const answer = await api('/auth/login', {
      method: 'POST',
      body: JSON.stringify({ usuario: lmById('usuario').value, senha: lmById('senha').value }),
    });
    if (!answer || typeof answer.access_token !== 'string' || !answer.access_token) throw new Error('Resposta inválida do servidor.');
    token = answer.access_token;
    lmStorageSet('lm_token', token);
    me = null;
    await iniciar();
    if (!token) lmShowLoginBox();  // the start-up failed and signed out: keep its message in view
  } catch (e) {
    lmSetText('loginMsg', e.message);
  } finally {
    lmSigningIn = false;
  }
}

// The interface fixes this name.
function sair() {
  lmStorageRemove('lm_token');
  lmStorageRemove('lm_last_view');
  token = '';
  me = null;
  lmForgetRoutes();
  lmNoticeReset();
  // The next user of this computer must not glimpse the previous session's screen or panel.
  lmCloseModal();
  lmById('conteudo').innerHTML = '';
  lmById('nav').innerHTML = '';
  lmShow('app', false);
  lmShow('loginBox', false);
  lmShow('resetBox', false);
  lmShow('marketingBox', true);
  lmShow('authOverlay', false);
  window.scrollTo(0, 0);
}

// The interface fixes this name.
function mostrarRecuperacaoSenha() {
  lmShow('loginBox', false);
  lmShow('resetBox', true);
  lmShow('authOverlay', true);
  lmById('reset_usuario').value = lmById('usuario').value;
  for (const id of ['reset_codigo', 'reset_nova', 'reset_nova2']) lmById(id).value = '';
  lmShow('resetConfirmArea', false);
  lmSetText('resetMsg', '');
  lmById('reset_usuario').focus();
}

// The interface fixes this name.
async function solicitarCodigoSenha() {
  lmSetText('resetMsg', 'Enviando código...');
  try {
    const usuario = lmById('reset_usuario').value.trim();
    if (!usuario) throw new Error('Informe seu e-mail ou usuário.');
    const answer = await api('/auth/esqueci-senha', { method: 'POST', body: JSON.stringify({ usuario }) });
    lmShow('resetConfirmArea', true);
    lmSetText('resetMsg', (answer && answer.mensagem) || 'Código enviado. Verifique seu e-mail.');
    lmById('reset_codigo').focus();
  } catch (e) {
    lmSetText('resetMsg', e.message);
  }
}

// The interface fixes this name.
async function confirmarNovaSenha() {
  lmSetText('resetMsg', '');
  try {
    const usuario = lmById('reset_usuario').value.trim();
    const codigo = lmById('reset_codigo').value.trim();
    const nova = lmById('reset_nova').value;
    if (!usuario || !codigo) throw new Error('Informe o usuário e o código recebido.');
    if (nova.length < 8) throw new Error('A nova senha deve ter pelo menos 8 caracteres.');
    if (nova !== lmById('reset_nova2').value) throw new Error('As senhas não conferem.');
    const answer = await api('/auth/redefinir-senha', { method: 'POST', body: JSON.stringify({ usuario, codigo, nova_senha: nova }) });
    lmById('usuario').value = usuario;
    lmById('senha').value = '';
    voltarLogin();
    lmSetText('loginMsg', (answer && answer.mensagem) || 'Senha redefinida. Entre com a nova senha.');
    lmById('senha').focus();
  } catch (e) {
    lmSetText('resetMsg', e.message);
  }
}

// The interface fixes this name.
function voltarLogin() {
  lmShow('resetBox', false);
  lmShow('loginBox', true);
  lmSetText('loginMsg', '');
}
