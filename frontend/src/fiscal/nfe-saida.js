// Outgoing invoices: the road from a finalised sales order to an authorised NF-e (preflight,
// certificate password, environment and number confirmation, authorisation or rejection) and the
// list "Notas Fiscais de Saída" with its DANFE, XML and resending of rejected notes. The cloud
// service builds, signs and transmits the note; the page never keeps the password.

const lmNfe = {
  TITLE: 'Notas Fiscais de Saída',
  seq: 0,
  title: 'Notas Fiscais de Saída',
  notas: [],
  busy: false,

  ambienteTexto(amb) { return amb === 'PRODUCAO' ? 'PRODUÇÃO' : 'HOMOLOGAÇÃO'; },

  // The masked password dialogue: resolves with what was typed, or null when cancelled. The
  // field is removed with the panel, so no copy outlives the answer.
  senha(ambiente) {
    return new Promise((resolve) => {
      openModal('Senha do certificado A1',
        `<p>${esc('Informe a senha do certificado A1 para assinar e transmitir esta NF-e em ' + lmNfe.ambienteTexto(ambiente) + '. A senha não será armazenada.')}</p>`
          + '<div class="field span4"><label for="nfe_senha">Senha do certificado</label>'
          + '<input id="nfe_senha" type="password" autocomplete="new-password"></div>',
        '<button type="button" class="btn" id="nfe_senha_cancelar">Cancelar</button>'
          + '<button type="button" class="btn primary" id="nfe_senha_ok">Continuar</button>');
      const input = document.getElementById('nfe_senha');
      const done = (value) => { lmCloseModal(); resolve(value); };
      document.getElementById('nfe_senha_ok').onclick = () => done(input.value);
      document.getElementById('nfe_senha_cancelar').onclick = () => done(null);
      document.querySelector('#lm-modal-v28 .lm-v28-x').onclick = () => done(null);
      input.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') done(input.value); });
      input.focus();
    });
  },

  // Files (DANFE, XML) go straight to the local origin with the bearer token: they are not JSON.
  async arquivo(path, fallback) {
    const headers = {};
    if (token) headers.Authorization = 'Bearer ' + token;
    let res;
    try {
      res = await fetch(path, { headers, cache: 'no-store' });
    } catch (e) {
      throw new Error(fallback);
    }
    if (!res.ok) {
      let detail = '';
      try {
        const data = await res.json();
        detail = data && typeof data.detail === 'string' ? data.detail : '';
      } catch { /* not JSON: the fallback says it */ }
      throw new Error(detail || fallback);
    }
    return res.blob();
  },
};

async function emitirNFePedido(pedidoId) {
  if (lmNfe.busy) return;
  lmNfe.busy = true;
  try {
    const cfg = await api('/fiscal/config');
    const ambiente = String((cfg && cfg.ambiente) || 'HOMOLOGACAO').toUpperCase();
    const pre = await api(`/fiscal/pedidos/${encodeURIComponent(pedidoId)}/preflight`);
    if (!pre || !pre.ok) {
      alert('NF-e ainda bloqueada:\n\n' + ((pre && pre.erros) || []).join('\n'));
      return;
    }
    const senha = await lmNfe.senha(ambiente);
    if (senha === null) return;
    if (!senha) {
      alert('Senha do certificado não informada.');
      return;
    }
    const aviso = ambiente === 'PRODUCAO'
      ? 'ATENÇÃO: esta emissão terá validade fiscal e será enviada para PRODUÇÃO.'
      : 'Esta é uma emissão de HOMOLOGAÇÃO, sem valor fiscal.';
    if (!confirm(aviso + '\n\nTransmitir a NF-e nº ' + pre.proximo_numero + ' série ' + pre.serie + ' agora?')) return;
    const r = await api(`/fiscal/pedidos/${encodeURIComponent(pedidoId)}/emitir`, { method: 'POST', body: JSON.stringify({ senha }) });
    if (r && r.autorizada) {
      alert('NF-e ' + r.numero + ' AUTORIZADA em ' + (ambiente === 'PRODUCAO' ? 'produção.' : 'homologação.')
        + '\nProtocolo: ' + (r.protocolo || '-') + '\nChave: ' + (r.chave || '-'));
      abrir('nfeout', lmNfe.TITLE);
    } else {
      alert('NF-e rejeitada pela SEFAZ.\n' + (r && r.cStat) + ' - ' + (r && r.mensagem));
    }
  } catch (e) {
    lmNotify((e && e.message) || 'Erro', 'error');
  } finally {
    lmNfe.busy = false;
  }
}

async function emitirNFeVenda(vendaId) {
  try {
    const r = await api(`/fiscal/vendas/${encodeURIComponent(vendaId)}/preparar-pedido`, { method: 'POST', body: '{}' });
    await emitirNFePedido(r.pedido_id);
  } catch (e) {
    lmNotify((e && e.message) || 'Erro', 'error');
  }
}

async function reenviarNFeRejeitada(pedidoId) {
  if (!confirm('Corrija os dados fiscais do pedido e reenvie a NF-e?')) return;
  await emitirNFePedido(pedidoId);
}

async function abrirDanfe(id) {
  try {
    const blob = await lmNfe.arquivo(`/fiscal/notas/${encodeURIComponent(id)}/danfe.pdf`, 'Não foi possível gerar o DANFE.');
    const url = URL.createObjectURL(blob);
    window.open(url, '_blank');
    setTimeout(() => URL.revokeObjectURL(url), 120000);
  } catch (e) {
    lmNotify(e.message, 'error');
  }
}

async function baixarXmlNFe(id) {
  try {
    const blob = await lmNfe.arquivo(`/fiscal/notas/${encodeURIComponent(id)}/xml`, 'Não foi possível exportar o XML.');
    const url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = 'NFe-' + id + '.xml';
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 30000);
  } catch (e) {
    lmNotify(e.message, 'error');
  }
}

function lmNfeLinha(n) {
  const status = String(n.status ?? '');
  const autorizada = status === 'AUTORIZADA';
  // Ids are the service's numbers: Number() keeps anything else out of the handlers.
  const id = Number(n.id);
  const acoes = `<button type="button" class="btn small" onclick="abrirDanfe(${id})"${autorizada ? '' : ' disabled'}>DANFE</button>`
    + `<button type="button" class="btn small" onclick="baixarXmlNFe(${id})">${autorizada ? 'XML autorizado' : 'XML de envio'}</button>`
    + (status === 'REJEITADA' ? `<button type="button" class="btn small" onclick="reenviarNFeRejeitada(${Number(n.pedido_id)})">Reenviar</button>` : '');
  return `<tr data-nota="${id}"><td>${esc(n.numero ?? '') || '-'}</td><td>${esc(n.serie ?? '') || '-'}</td>`
    + `<td>${esc(n.criado_em ?? '')}</td><td>${esc(n.pedido_id ?? '') || '-'}</td>`
    + `<td><strong>${esc(status)}</strong><br><small>${esc(n.ambiente ?? '')}</small>${n.motivo ? `<br><small>${esc(n.motivo)}</small>` : ''}</td>`
    + `<td class="lm-nfe-chave">${esc(n.chave_acesso ?? '')}</td><td>${esc(n.protocolo ?? '')}</td><td class="lm-nfe-acoes">${acoes}</td></tr>`;
}

async function notasFiscaisSaida(titulo) {
  const title = titulo || lmNfe.TITLE;
  lmNfe.title = title;
  await lmLoadScreen({
    title, state: lmNfe,
    load: () => api('/fiscal/notas'),
    draw(list) {
      lmNfe.notas = Array.isArray(list) ? list : [];
      const autorizadas = lmNfe.notas.filter((n) => n.status === 'AUTORIZADA').length;
      const rows = lmNfe.notas.length ? lmNfe.notas.map(lmNfeLinha).join('')
        : '<tr><td colspan="8">Nenhuma nota fiscal encontrada.</td></tr>';
      return '<p class="muted">Notas fiscais emitidas pela empresa. DANFE e XML autorizado incluem a autorização da SEFAZ. XML de envio é apenas o arquivo da tentativa; pendências exigem conferência antes de reenviar.</p>'
        + '<div class="toolbar"><button type="button" class="btn" onclick="notasFiscaisSaida(lmNfe.title)">Atualizar</button>'
        + '<button type="button" class="btn" onclick="abrir(\'pedidos\', \'Pedidos de venda\')">Pedidos de venda</button></div>'
        + `<div class="panel lm-nfe-resumo"><span>Notas listadas: <strong id="nfe_total">${lmNfe.notas.length}</strong></span>`
        + ` <span>Autorizadas: <strong id="nfe_autorizadas">${autorizadas}</strong></span></div>`
        + '<div class="lm-nfe-tabela"><table class="table" id="nfe_tabela"><thead><tr><th>Número</th><th>Série</th><th>Emissão</th>'
        + '<th>Pedido</th><th>Situação</th><th>Chave de acesso</th><th>Protocolo</th><th>Ações</th></tr></thead>'
        + `<tbody>${rows}</tbody></table></div>`;
    },
  });
}

function fiscalNotasTela() {
  return notasFiscaisSaida(lmNfe.TITLE);
}

lmScreen({ key: 'nfeout', icon: 'doc', module: 'fiscal', draw: 'notasFiscaisSaida',
  places: [['Vendas', 'Gestão', 'Notas Fiscais de Saída', 40]] });
