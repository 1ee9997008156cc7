// "Fiscal / NF-e": the fiscal configuration panel of the settings centre (issuer data,
// numbering, environment), the A1 certificate (install, remove, communication test), the
// readiness diagnosis and the homologation test invoice. The certificate password is typed for
// each use and the field emptied after every successful one; the page keeps no copy.

const lmFiscal = {
  TITLE: 'Fiscal / NF-e',
  seq: 0,
  diagSeq: 0,
  body: null,   // the element the panel draws into (the settings centre's section body)
  cfg: {},

  // The settings centre hands its section body over; alone, the panel takes the content area.
  target() {
    if (lmFiscal.body && lmFiscal.body.isConnected) return lmFiscal.body;
    return document.getElementById('conteudo');
  },

  value(v, fallback) { return v === undefined || v === null ? fallback : v; },

  select(id, label, options, current) {
    return `<div class="field span2"><label for="${id}">${label}</label><select id="${id}">`
      + options.map(([v, text, disabled]) => `<option value="${esc(v)}"${String(v) === String(current) ? ' selected' : ''}${disabled ? ' disabled' : ''}>${esc(text)}</option>`).join('')
      + '</select></div>';
  },

  form(c) {
    const v = lmFiscal.value;
    const prod = c.producao_disponivel
      ? ['PRODUCAO', 'Produção (liberada após homologação)', false]
      : ['PRODUCAO', 'Produção (bloqueada até homologação)', true];
    return '<div class="card lm-fiscal-card"><h3>Emissão de NF-e</h3><div class="form-grid">'
      + lmFiscal.select('fc_habilitado', 'Habilitar módulo fiscal', [['NAO', 'Não'], ['SIM', 'Sim']], c.habilitado ? 'SIM' : 'NAO')
      + lmFiscal.select('fc_ambiente', 'Ambiente', [['HOMOLOGACAO', 'Homologação (testes)'], prod], String(v(c.ambiente, 'HOMOLOGACAO')).toUpperCase())
      + lmFiscal.select('fc_modelo', 'Modelo', [['55', '55 - NF-e'], ['65', '65 - NFC-e (ainda não implementada)', true]], v(c.modelo, 55))
      + lmField('fc_serie', 'Série', v(c.serie, 1), { span: 2, attrs: ' type="number" min="0" max="999"' })
      + lmField('fc_proximo', 'Próximo número', v(c.proximo_numero, 1), { span: 2, attrs: ' type="number" min="1"' })
      + lmField('fc_ie', 'Inscrição Estadual', v(c.inscricao_estadual, ''), { span: 2 })
      + lmFiscal.select('fc_crt', 'CRT', [['1', '1 - Simples Nacional'], ['2', '2 - Simples Nacional excesso sublimite'], ['3', '3 - Regime Normal'], ['4', '4 - MEI']], v(c.crt, 1))
      + lmField('fc_uf', 'UF', v(c.uf, 'PA'), { span: 2, attrs: ' maxlength="2"' })
      + lmField('fc_cmun', 'Código IBGE do município', v(c.codigo_municipio, ''), { span: 2 })
      + lmField('fc_municipio', 'Município', v(c.municipio, ''), { span: 2 })
      + lmField('fc_logradouro', 'Logradouro do emitente', v(c.logradouro, ''))
      + lmField('fc_numero', 'Número', v(c.numero, ''), { span: 2 })
      + lmField('fc_complemento', 'Complemento', v(c.complemento, ''), { span: 2 })
      + lmField('fc_bairro', 'Bairro', v(c.bairro, ''), { span: 2 })
      + lmField('fc_cep', 'CEP', v(c.cep, ''), { span: 2, attrs: ' maxlength="9"' })
      + lmField('fc_cfop_in', 'CFOP dentro do estado', v(c.cfop_interno, '5102'), { span: 2 })
      + lmField('fc_cfop_inter', 'CFOP interestadual', v(c.cfop_interestadual, '6102'), { span: 2 })
      + lmField('fc_natureza', 'Natureza da operação', v(c.natureza_operacao, 'VENDA DE MERCADORIA'))
      + '</div></div>';
  },

  certificado(c) {
    const status = c.certificado_configurado
      ? '<div class="notice lm-ok" id="fc_cert_status">✓ Certificado A1 configurado<br>'
        + `Titular: ${esc(certTitular(c.certificado_subject))}<br>Validade: ${esc(formatDataFiscal(c.certificado_valido_ate))}<br>`
        + `Serial: ${esc(c.certificado_serial || '-')}<br>Ambiente atual: ${String(c.ambiente).toUpperCase() === 'PRODUCAO' ? 'Produção' : 'Homologação'}</div>`
      : '<div class="notice" id="fc_cert_status">Status: Ainda não configurado</div>';
    return '<div class="card lm-fiscal-card"><h3>Certificado digital A1</h3>'
      + '<p>Envie o arquivo .pfx ou .p12. Quando salva na configuração fiscal, a senha é armazenada de forma criptografada.</p>'
      + '<div class="form-grid"><div class="field span2"><label for="fc_cert_arquivo">Arquivo A1 (.pfx/.p12)</label>'
      + '<input id="fc_cert_arquivo" type="file" accept=".pfx,.p12,application/x-pkcs12"></div>'
      + '<div class="field span2"><label for="fc_cert_senha">Senha do certificado</label>'
      + '<input id="fc_cert_senha" type="password" autocomplete="new-password"></div></div>'
      + status + '<div id="fc_teste_resultado"></div><div class="toolbar">'
      + '<button type="button" class="btn primary" onclick="enviarFiscalCertificado()">Instalar / substituir A1</button>'
      + (c.certificado_configurado
        ? '<button type="button" class="btn" onclick="testarComunicacaoFiscal()">Testar comunicação SEFAZ</button>'
          + '<button type="button" class="btn danger" onclick="removerFiscalCertificado()">Remover A1</button>' : '')
      + '</div></div>';
  },

  // As typed: neither the password nor the saved texts are trimmed here.
  raw(id) {
    const el = document.getElementById(id);
    return el ? String(el.value) : '';
  },
  senha() { return lmFiscal.raw('fc_cert_senha'); },
  limparSenha() {
    const field = document.getElementById('fc_cert_senha');
    if (field) field.value = '';
  },
};

function certTitular(subject) {
  const s = String(subject ?? '');
  const m = /(?:^|,)\s*CN=([^,]*)/i.exec(s);
  if (m) return m[1];
  return s || '-';
}

function formatDataFiscal(value) {
  if (!value) return '-';
  const parts = String(value).slice(0, 10).split('-');
  return parts.length === 3 ? `${parts[2]}/${parts[1]}/${parts[0]}` : String(value);
}

async function fiscalConfigTela(body) {
  if (body) lmFiscal.body = body;
  const area = lmFiscal.target();
  const alone = area && area.id === 'conteudo';
  lmFiscal.seq++;
  const stale = lmLateCheck({ counter: () => lmFiscal.seq });
  let c;
  try {
    c = await api('/fiscal/config');
  } catch (e) {
    if (!stale()) area.innerHTML = (alone ? head(lmFiscal.TITLE) : '') + lmErrorNotice(e);
    return;
  }
  if (stale()) return;
  lmFiscal.cfg = c || {};
  area.innerHTML = (alone ? head(lmFiscal.TITLE) : `<h2>${lmFiscal.TITLE}</h2>`)
    + '<p>Configure a continuidade da numeração fiscal da empresa. A emissão só será liberada após certificado e validação em homologação.</p>'
    + lmFiscal.form(lmFiscal.cfg) + lmFiscal.certificado(lmFiscal.cfg)
    + '<div id="fc_diagnostico"></div><div id="fc_homologacao"></div><div class="toolbar">'
    + '<button type="button" class="btn primary" onclick="salvarFiscalConfig()">Salvar configuração fiscal</button>'
    + '<button type="button" class="btn" onclick="fiscalNotasTela()">Ver notas fiscais</button></div>';
  carregarDiagnosticoFiscal();
  carregarCandidatoFiscal();
}

async function salvarFiscalConfig() {
  const body = {
    habilitado: lmFiscal.raw('fc_habilitado') === 'SIM', ambiente: lmFiscal.raw('fc_ambiente'),
    modelo: Number(lmFiscal.raw('fc_modelo')), serie: Number(lmFiscal.raw('fc_serie')), proximo_numero: Number(lmFiscal.raw('fc_proximo')),
    inscricao_estadual: lmFiscal.raw('fc_ie'), crt: Number(lmFiscal.raw('fc_crt')), uf: lmFiscal.raw('fc_uf'),
    codigo_municipio: lmFiscal.raw('fc_cmun'), municipio: lmFiscal.raw('fc_municipio'), natureza_operacao: lmFiscal.raw('fc_natureza'),
    cfop_interno: lmFiscal.raw('fc_cfop_in'), cfop_interestadual: lmFiscal.raw('fc_cfop_inter'), logradouro: lmFiscal.raw('fc_logradouro'),
    numero: lmFiscal.raw('fc_numero'), complemento: lmFiscal.raw('fc_complemento'), bairro: lmFiscal.raw('fc_bairro'), cep: lmFiscal.raw('fc_cep'),
  };
  try {
    await api('/fiscal/config', { method: 'PUT', body: JSON.stringify(body) });
  } catch (e) {
    lmNotify((e && e.message) || 'Erro', 'error');
    return;
  }
  alert('Configuração fiscal salva.');
  fiscalConfigTela();
}

async function enviarFiscalCertificado() {
  const input = document.getElementById('fc_cert_arquivo');
  const file = input && input.files && input.files[0];
  if (!file) return alert('Selecione o arquivo .pfx ou .p12.');
  const senha = lmFiscal.senha();
  if (!senha) return alert('Informe a senha do certificado.');
  if (file.size > 2 * 1024 * 1024) return alert('O certificado excede 2 MB.');
  const dataUrl = await new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(new Error('Não foi possível ler o arquivo.'));
    reader.readAsDataURL(file);
  }).catch((e) => { lmNotify(e.message, 'error'); return null; });
  if (dataUrl === null) return;
  const arquivo_base64 = dataUrl.slice(dataUrl.indexOf(',') + 1);
  try {
    await api('/fiscal/certificado-a1', { method: 'POST', body: JSON.stringify({ arquivo_base64, senha, nome_arquivo: file.name }) });
  } catch (e) {
    lmNotify((e && e.message) || 'Erro', 'error');
    return;
  }
  lmFiscal.limparSenha();
  alert('Certificado A1 validado e instalado com segurança.');
  fiscalConfigTela();
}

async function removerFiscalCertificado() {
  if (!confirm('Remover o certificado A1 desta empresa?')) return;
  try {
    await api('/fiscal/certificado-a1', { method: 'DELETE' });
  } catch (e) {
    lmNotify((e && e.message) || 'Erro', 'error');
    return;
  }
  alert('Certificado removido.');
  fiscalConfigTela();
}

async function testarComunicacaoFiscal() {
  const senha = lmFiscal.senha();
  if (!senha) return alert('Informe a senha do certificado no campo acima para testar a comunicação com a SEFAZ.');
  const box = document.getElementById('fc_teste_resultado');
  if (box) box.innerHTML = '<div class="notice">Testando certificado e comunicação com a SEFAZ...</div>';
  try {
    const r = await api('/fiscal/testar-comunicacao', { method: 'POST', body: JSON.stringify({ senha }) });
    lmFiscal.limparSenha();
    const area = document.getElementById('fc_teste_resultado');
    if (!area) return;
    area.innerHTML = '<div class="notice lm-ok">✓ Comunicação com a SEFAZ realizada com sucesso.<br>'
      + esc(`Autorizador: ${r.autorizador || '-'} · Ambiente: ${r.ambiente || '-'} · Status: ${r.cStat || '-'} - ${r.mensagem || ''}`
        + (r.tempo_medio !== undefined && r.tempo_medio !== null && r.tempo_medio !== '' ? ` · Tempo médio: ${r.tempo_medio}s` : ''))
      + '</div>';
  } catch (e) {
    const area = document.getElementById('fc_teste_resultado');
    if (area) area.innerHTML = `<div class="notice lm-error">Falha no teste de comunicação.<br>${esc((e && e.message) || 'Erro')}</div>`;
    else lmNotify((e && e.message) || 'Erro', 'error');
  }
}

const LM_FISCAL_CHECKS = {
  modulo_habilitado: 'Módulo habilitado', ambiente_valido: 'Ambiente válido',
  homologacao_para_producao: 'Homologação exigida para produção', modelo_55: 'Modelo NF-e 55',
  uf_suportada: 'Autorizador disponível para a UF', regime_suportado: 'Regime atendido pelo emissor',
  cnpj_emitente_14: 'CNPJ informado com 14 dígitos', ie_configurada: 'Inscrição estadual preenchida',
  municipio_ibge: 'Código IBGE preenchido', endereco_emitente: 'Endereço do emitente completo',
  certificado_a1: 'Arquivo A1 disponível', certificado_vigente: 'Certificado dentro da validade',
  numeracao_valida: 'Numeração válida',
};

async function carregarDiagnosticoFiscal() {
  const area = document.getElementById('fc_diagnostico');
  if (!area) return;
  area.innerHTML = '<div class="notice">Verificando configuração fiscal…</div>';
  lmFiscal.diagSeq++;
  const stale = lmLateCheck({ counter: () => lmFiscal.diagSeq, element: 'fc_diagnostico' });
  let d;
  try {
    d = await api('/fiscal/prontidao');
  } catch (e) {
    if (!stale()) document.getElementById('fc_diagnostico').innerHTML = `<div class="notice lm-error">Não foi possível carregar o diagnóstico: ${esc((e && e.message) || 'Erro')}</div>`;
    return;
  }
  if (stale()) return;
  const checks = Object.entries((d && d.checks) || {}).map(([name, ok]) => `<div class="lm-fiscal-check ${ok ? 'ok' : 'rev'}">`
    + esc((ok ? '✓ OK — ' : '! Revisar — ') + (LM_FISCAL_CHECKS[name] || name)) + '</div>').join('');
  const p = (d && d.produtos) || {};
  const fluxos = ((d && d.fluxos) || []).map((f) => `<div class="lm-fiscal-fluxo"><strong>${esc(f.nome)}</strong><br>`
    + `<strong>${esc(f.situacao)}</strong> — ${esc(f.descricao)}</div>`).join('');
  document.getElementById('fc_diagnostico').innerHTML = '<div class="card lm-fiscal-card"><h3>Diagnóstico fiscal</h3>'
    + `<p><strong>${esc(d.ambiente)}</strong> · ${d.ok ? 'Cadastro básico preenchido' : 'Há pendências a revisar'}</p>`
    + `<div class="lm-fiscal-grid">${checks}</div>`
    + `<p>Produtos ativos: ${Number(p.total) || 0} · NCM preenchido: ${Number(p.ncm_ok) || 0} · ICMS preenchido: ${Number(p.csosn_ok) || 0}</p>`
    + `<p><small>${esc(d.observacao || '')}</small></p>`
    + '<button type="button" class="btn" onclick="carregarDiagnosticoFiscal()">Atualizar diagnóstico salvo</button>'
    + `<h4>Operações fiscais por segmento</h4>${fluxos}</div>`;
}

async function carregarCandidatoFiscal() {
  const area = document.getElementById('fc_homologacao');
  if (!area) return;
  let c;
  try {
    c = await api('/fiscal/homologacao/candidato');
  } catch (e) {
    const now = document.getElementById('fc_homologacao');
    if (now) now.innerHTML = `<div class="notice lm-error">Não foi possível verificar o candidato de homologação: ${esc((e && e.message) || 'Erro')}</div>`;
    return;
  }
  const now = document.getElementById('fc_homologacao');
  if (!now) return;
  if (c && c.pronto) {
    now.innerHTML = '<div class="card lm-fiscal-card"><h3>Teste de homologação pronto</h3>'
      + `<p>Pedido-base #${esc(c.pedido_id)} · NF-e ${esc(c.numero)} série ${esc(c.serie)} · ${esc(moneyBR(c.valor))}</p>`
      + '<p>A pré-validação e o XML foram gerados sem consumir a numeração. Para transmitir, digite a senha do A1 no campo acima e clique no botão.</p>'
      + `<button type="button" class="btn primary" onclick="executarTesteNFeHomologacao(${Number(c.pedido_id)}, ${Number(c.numero)}, ${Number(c.serie)})">Transmitir NF-e de teste</button></div>`;
  } else {
    now.innerHTML = `<div class="notice">Teste de homologação: ${esc((c && c.motivo) || 'Ainda não há pedido fiscalmente pronto.')}</div>`;
  }
}

async function executarTesteNFeHomologacao(pedidoId, numero, serie) {
  if (!lmFiscal.senha()) return alert('Digite a senha do certificado A1 no campo acima. Ela não será armazenada.');
  if (!confirm(`Transmitir a NF-e ${numero} série ${serie} para HOMOLOGAÇÃO? Esta nota de teste não tem validade fiscal.`)) return;
  const senha = lmFiscal.senha();
  lmFiscal.limparSenha();
  let r;
  try {
    r = await api(`/fiscal/pedidos/${encodeURIComponent(pedidoId)}/emitir`, { method: 'POST', body: JSON.stringify({ senha }) });
  } catch (e) {
    lmNotify((e && e.message) || 'Erro', 'error');
    carregarCandidatoFiscal();
    return;
  }
  if (r && r.autorizada) alert(`NF-e ${r.numero} AUTORIZADA em homologação.\nProtocolo: ${r.protocolo || '-'}\nChave: ${r.chave || '-'}`);
  else alert(`NF-e rejeitada.\n${r && r.cStat} - ${r && r.mensagem}`);
  fiscalConfigTela();
}
