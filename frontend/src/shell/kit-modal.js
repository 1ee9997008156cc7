// The single modal panel, and the polish the product and contact forms get inside it.

// The interface fixes this name.
function lmCloseModal() {
  const back = document.getElementById('lm-modal-v28');
  if (back) back.remove();
}

// The interface fixes this name.
function closeModal() {
  lmCloseModal();
}

// At most one panel: opening replaces whatever was open, unsaved input included. It closes only
// through its own buttons, so a stray click or Escape never throws away a half-filled form.
// The interface fixes this name.
function lmModal(html) {
  lmCloseModal();
  const back = document.createElement('div');
  back.id = 'lm-modal-v28';
  back.className = 'lm-v28-modalback';
  const box = document.createElement('div');
  box.className = 'lm-v28-modal';
  box.innerHTML = '<button type="button" class="lm-v28-x" aria-label="Fechar" onclick="lmCloseModal()">×</button>' + html;
  back.appendChild(box);
  document.body.appendChild(back);
  lmDataFormPolish(box);
}

// The interface fixes this name.
function openModal(title, body, footer) {
  lmModal(`<h3>${esc(title)}</h3>${body ?? ''}<div class="modalfoot">${footer ?? ''}</div>`);
}

function lmDataFormPolish(box) {
  const nameField = box.querySelector('#pp_nome, #ct_nome');
  if (!nameField) return;
  box.classList.add('lm-data-modal');
  for (const field of box.querySelectorAll('.field')) {
    const target = field.querySelector('input[id], select[id], textarea[id]');
    for (const label of field.querySelectorAll('label')) {
      if (!label.htmlFor && target) label.htmlFor = target.id;
    }
  }
  nameField.setAttribute('aria-required', 'true');
  const nameLabel = box.querySelector(`label[for="${nameField.id}"]`);
  if (nameLabel && !nameLabel.querySelector('.lm-required')) {
    nameLabel.insertAdjacentHTML('beforeend', '<span class="lm-required"> • obrigatório</span>');
  }
  for (const input of box.querySelectorAll('input[type="number"]')) input.setAttribute('inputmode', 'decimal');
  const heading = box.querySelector('h1, h2, h3, h4');
  if (heading) {
    heading.id = 'lm-data-form-title';
    box.setAttribute('role', 'dialog');
    box.setAttribute('aria-modal', 'true');
    box.setAttribute('aria-labelledby', 'lm-data-form-title');
  }
  const close = box.querySelector('.lm-v28-x');
  if (close) close.setAttribute('aria-label', 'Fechar formulário');
}

// Error line of the product and contact forms: one alert box under the heading, and the field
// at fault marked and focused so the user lands where the correction is needed.
// The interface fixes this name.
function lmContactFeedback(message, fieldId) {
  const box = document.querySelector('#lm-modal-v28 .lm-v28-modal');
  if (!box) return;
  const line = box.querySelector('#lm-form-feedback') || lmElement('lm-form-feedback', 'lm-form-feedback', { role: 'alert' },
    (el) => (box.querySelector('h1, h2, h3, h4') || box.querySelector('.lm-v28-x')).insertAdjacentElement('afterend', el));
  line.textContent = message || '';
  line.hidden = !message;
  for (const marked of box.querySelectorAll('[aria-invalid="true"]')) {
    marked.removeAttribute('aria-invalid');
    marked.classList.remove('lm-invalid');
    if (marked.getAttribute('aria-describedby') === 'lm-form-feedback') marked.removeAttribute('aria-describedby');
  }
  const field = fieldId ? document.getElementById(fieldId) : null;
  if (field) {
    field.setAttribute('aria-invalid', 'true');
    field.classList.add('lm-invalid');
    field.setAttribute('aria-describedby', 'lm-form-feedback');
    field.focus();
  }
}

// The tab bar of the product and contact forms: the tab `key` of `keys` shown, the others hidden.
// Buttons and panes are found by their id prefixes followed by the key.
function lmShowTab(keys, buttonPrefix, panePrefix, key) {
  for (const k of keys) {
    const button = document.getElementById(buttonPrefix + k);
    const pane = document.getElementById(panePrefix + k);
    if (!button || !pane) continue;
    button.classList.toggle('active', k === key);
    button.setAttribute('aria-selected', k === key ? 'true' : 'false');
    pane.hidden = k !== key;
  }
}

// The save of the product and contact forms. The save button is the busy flag: while it is
// disabled (labelled "Salvando…") a save is under way and a second press sends nothing. A
// refusal goes to the form's error line with the typed data kept; a success closes the form,
// notifies, and reloads the list while the user is still on the screen that opened it.
async function lmFormSave({ button, call, notice, reload }) {
  const modal = document.getElementById('lm-modal-v28');
  const left = lmLateCheck();
  const label = button.textContent;
  button.disabled = true;
  button.textContent = 'Salvando…';
  try {
    await call();
  } catch (e) {
    if (modal && modal.isConnected) lmContactFeedback((e && e.message) || 'Não foi possível salvar. Tente novamente.');
    return false;
  } finally {
    button.disabled = false;
    button.textContent = label;
  }
  if (modal && modal.isConnected) lmCloseModal();
  lmNotify(notice, 'success');
  if (!left()) await reload();
  return true;
}
