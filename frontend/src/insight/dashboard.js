// The overview dashboard "Visão Geral": the landing screen after sign-in and after a change of
// unit. Every indicator is its own read, started together and drawn once all have settled, so a
// source that fails leaves the others on screen ("Dados indisponíveis" where it would be). The
// figures are those the other screens read: the finance summary, the critical stock list, the
// cash status of each terminal and the sales per day. Days are Brasília's, whatever the
// computer's own zone says.

// The interface fixes these names: the remembered period and the load counter.
var lmDashboardDays = 7;
var lmDashboardRequest = 0;

const lmDash = {
  PERIODS: [7, 14, 30],
  BAR_HEIGHT: 140,

  // Whether the user may open the module behind a block: the navigation's own rule.
  may(key) {
    return v28CanKey(key);
  },

  number(value) {
    const n = Number(value);
    return Number.isFinite(n) ? n : 0;
  },

  // The sources this user may read, in drawing order: [key, label, load].
  sources(unit, days) {
    const q = (path, params) => path + '?' + [['unidade_id', unit], ...params]
      .map(([k, v]) => k + '=' + encodeURIComponent(v)).join('&');
    const list = [];
    if (lmDash.may('pedidos')) {
      list.push(['sales', 'Vendas', () => api(q('/negocios/dashboard-diario', [['dias', days + 1]]))]);
      list.push(['top', 'Produtos em destaque', () => api(q('/dashboard/top-produtos', [['limite', 5]]))]);
    }
    if (lmDash.may('financeiro')) {
      list.push(['receber', 'Contas a receber', () => api(q('/financeiro-v28/resumo', [['tipo', 'RECEITA']]))]);
      list.push(['pagar', 'Contas a pagar', () => api(q('/financeiro-v28/resumo', [['tipo', 'DESPESA']]))]);
    }
    if (lmDash.may('critico')) list.push(['stock', 'Estoque crítico', () => api(q('/estoque-v28/critico', []))]);
    if (lmDash.may('caixa')) list.push(['cash', 'Caixas em operação', () => lmDash.cash(unit, q)]);
    return list;
  },

  // The terminals' status one after another; one unreadable terminal makes the whole figure
  // unavailable rather than an undercount.
  async cash(unit, q) {
    const terminals = await api(q('/caixas-terminais', []));
    if (!Array.isArray(terminals)) return null;
    let open = 0, failed = 0;
    for (const t of terminals) {
      try {
        const status = await api(q('/caixa/status', [['caixa_terminal_id', t && t.id]]));
        if (status && status.status === 'ABERTO') open++;
      } catch {
        failed++;
      }
    }
    if (failed) throw new Error('Não foi possível consultar todos os terminais.');
    return { open, total: terminals.length };
  },

  unitName(unit) {
    const u = (Array.isArray(unidades) ? unidades : []).find((x) => x && String(x.id) === String(unit));
    return u && u.nome ? u.nome : 'Unidade atual';
  },

  dateBR(iso) {
    return `${iso.slice(8, 10)}/${iso.slice(5, 7)}/${iso.slice(0, 4)}`;
  },

  header(unit, today, days, salesAllowed) {
    const select = salesAllowed
      ? `<label class="lm-dash-period">Período das vendas <select id="lm_dash_days" onchange="dashboard(Number(this.value))">${
        lmDash.PERIODS.map((n) => `<option value="${n}"${n === days ? ' selected' : ''}>Últimos ${n} dias</option>`).join('')}</select></label>`
      : '';
    return `<div class="lm-dash-head"><div><h1>Visão Geral</h1><div class="lm-dash-sub">${esc(lmDash.unitName(unit))} • ${lmDash.dateBR(today)}</div></div>`
      + `<div class="lm-dash-controls">${select}<button type="button" class="btn" onclick="dashboard()">Atualizar painel</button></div></div>`
      + `<div class="lm-dash-stamp">Atualizado às ${esc(lmIntl('timeSP').format(new Date()))} • horário de Brasília</div>`;
  },

  salesCards(series, got, days) {
    const has = got.sales !== undefined;
    const sum = series.reduce((acc, d) => ({ total: acc.total + d.total, qtd: acc.qtd + d.qtd }), { total: 0, qtd: 0 });
    const today = series[series.length - 1] || { total: 0, qtd: 0 };
    const v = (text) => (has ? text : '—');
    return '<div class="lm-dash-cards lm-dash-sales">'
      + lmDashboardCard('Faturamento hoje', v(moneyBR(today.total)), has ? `${today.qtd} vendas concluídas` : 'Dados indisponíveis', 'pedidos', 'Ver vendas', 'good')
      + lmDashboardCard('Faturamento no período', v(moneyBR(sum.total)), `Últimos ${days} dias`, 'pedidos', 'Ver vendas')
      + lmDashboardCard('Vendas concluídas', v(String(sum.qtd)), 'No período selecionado', 'pedidos', 'Ver vendas')
      + lmDashboardCard('Ticket médio', v(moneyBR(sum.qtd ? sum.total / sum.qtd : 0)), 'Faturamento ÷ vendas concluídas', 'pedidos', 'Ver vendas')
      + '</div>';
  },

  attention(got) {
    const cards = [];
    const unavailable = 'Dados indisponíveis';
    if (lmDash.may('financeiro')) {
      for (const [key, label, tone] of [['receber', 'Contas a receber', ''], ['pagar', 'Contas a pagar', 'danger']]) {
        const s = got[key];
        cards.push(lmDashboardCard(label, s ? moneyBR(s.aberto) : '—', s ? 'Saldo em aberto, incluindo pagamentos parciais' : unavailable,
          key, 'Ver contas a ' + key, tone));
      }
    }
    if (lmDash.may('critico')) {
      const s = got.stock;
      const count = s && Array.isArray(s.linhas) ? s.linhas.length : null;
      cards.push(lmDashboardCard('Estoque crítico', count === null ? '—' : String(count),
        count === null ? unavailable : 'Posições de produtos por depósito abaixo ou no mínimo', 'critico', 'Ver estoque crítico', 'warning'));
    }
    if (lmDash.may('caixa')) {
      const c = got.cash;
      cards.push(lmDashboardCard('Caixas em operação', c ? String(c.open) : '—', c ? 'Terminais abertos nesta unidade' : unavailable,
        'caixa', 'Ver caixa'));
    }
    if (!cards.length) return '';
    return '<section class="lm-dash-section"><h2>Atenção à operação</h2><small>Situação atual • independente do período de vendas</small>'
      + `<div class="lm-dash-cards lm-dash-attention">${cards.join('')}</div></section>`;
  },

  overdue(got) {
    const value = (s) => (s && s.vencido !== undefined && s.vencido !== null ? moneyBR(s.vencido) : '—');
    return `<div class="lm-dash-overdue"><span>Recebimentos vencidos: <b>${value(got.receber)}</b></span>`
      + `<span>Pagamentos vencidos: <b>${value(got.pagar)}</b></span></div>`;
  },

  top(list) {
    let body;
    if (!Array.isArray(list)) {
      body = '<p class="lm-dash-empty">Dados indisponíveis no momento.</p>';
    } else if (!list.length) {
      body = '<p class="lm-dash-empty">Ainda não há produtos vendidos para exibir.</p>';
    } else {
      body = '<ol class="lm-dash-top">' + list.map((p, i) => {
        const name = esc((p && p.nome) ?? '');
        return `<li><span class="lm-dash-rank">${i + 1}</span><span class="lm-dash-name" title="${name}">${name}</span>`
          + `<span class="lm-dash-qty">${esc(lmIntl('number').format(lmDash.number(p && p.qtd)))} un</span></li>`;
      }).join('') + '</ol>';
    }
    return '<div class="lm-dash-panel lm-dash-top-panel"><h2>Produtos em destaque</h2><small>Top 5 por quantidade • histórico completo da unidade</small>'
      + body + lmDashboardAction('produtos', 'Ver produtos') + '</div>';
  },

  quick() {
    const links = [['pdv', 'Abrir frente de caixa'], ['orcamentos', 'Ver orçamentos'], ['caixa', 'Ver caixa'], ['clientes', 'Ver clientes']]
      .filter(([key]) => lmDash.may(key));
    if (!links.length) return '';
    return '<section class="lm-dash-section"><h2>Ações rápidas</h2><div class="lm-dash-quick">'
      + links.map(([key, label]) => lmDashboardAction(key, label)).join('') + '</div></section>';
  },

  // Opens a module from an action link, asking the permission again: it may have changed since
  // the dashboard was drawn.
  go(key, label) {
    if (!lmDash.may(key)) return;
    abrir(key, label);
  },

  draw(view, { unit, today, days, got, failed }) {
    const salesAllowed = lmDash.may('pedidos');
    const financeAllowed = lmDash.may('financeiro');
    const series = lmDashboardSeries(got.sales && got.sales.linhas, days, today);
    let html = lmDash.header(unit, today, days, salesAllowed);
    if (failed.length) {
      html += `<div class="notice lm-dash-failed">Alguns indicadores não carregaram: ${esc(failed.join(', '))}. Os demais continuam disponíveis. Tente atualizar o painel.</div>`;
    }
    if (salesAllowed) html += lmDash.salesCards(series, got, days);
    html += lmDash.attention(got);
    if (financeAllowed) html += lmDash.overdue(got);
    if (salesAllowed) {
      html += `<div class="lm-dash-row">${lmDashboardChart(got.sales === undefined ? null : series, days, got.sales !== undefined)}${lmDash.top(got.top)}</div>`;
    }
    const quick = lmDash.quick();
    html += quick;
    if (!salesAllowed && !financeAllowed && !lmDash.may('critico') && !quick) {
      html += '<div class="notice">Não há indicadores disponíveis para as permissões deste perfil.</div>';
    }
    view.innerHTML = html;
    view.setAttribute('aria-busy', 'false');
  },
};

// Today in Brasília as AAAA-MM-DD. The interface fixes this name.
function lmDashboardToday() {
  return lmTodaySP(new Date());
}

// One entry per day of the period, oldest first, ending today; days without a row are zeros.
// The interface fixes this name.
function lmDashboardSeries(rows, days, today) {
  const byDay = new Map();
  for (const r of Array.isArray(rows) ? rows : []) {
    if (r && r.dia !== undefined && r.dia !== null) byDay.set(String(r.dia).slice(0, 10), r);
  }
  const noon = new Date(`${today}T12:00:00Z`).getTime();
  const series = [];
  for (let i = days - 1; i >= 0; i--) {
    const dia = new Date(noon - i * 86400000).toISOString().slice(0, 10);
    const r = byDay.get(dia);
    const total = r ? lmDash.number(r.total) : 0;
    const qtd = r ? lmDash.number(r.qtd) : 0;
    series.push({ dia, total, qtd, ticket: qtd ? total / qtd : 0 });
  }
  return series;
}

// The interface fixes this name.
function lmDashboardCard(label, value, note, key, action, tone) {
  const toneClass = ['good', 'warning', 'danger'].includes(tone) ? ' lm-dash-' + tone : '';
  return `<div class="lm-dash-card${toneClass}"><div class="lm-dash-card-top"><span class="lm-dash-label">${esc(label)}</span>`
    + `<span class="lm-dash-icon">${lmMenuIcon(key)}</span></div><div class="lm-dash-value">${esc(value)}</div>`
    + `<div class="lm-dash-note">${esc(note)}</div>${lmDashboardAction(key, action)}</div>`;
}

// The interface fixes this name.
function lmDashboardAction(key, label) {
  if (!lmDash.may(key)) return '';
  return `<button type="button" class="lm-dash-action" onclick="lmDash.go('${esc(key)}', '${esc(label)}')">`
    + `${lmMenuIcon(key)}<span>${esc(label)}</span><span aria-hidden="true">→</span></button>`;
}

// The interface fixes this name.
function lmDashboardChart(rows, days, available) {
  if (!available || !Array.isArray(rows)) {
    return '<div class="lm-dash-panel lm-dash-chart"><h2>Vendas no período</h2>'
      + '<p class="lm-dash-empty">Não foi possível carregar as vendas. Use Atualizar painel para tentar novamente.</p></div>';
  }
  const total = rows.reduce((acc, d) => acc + lmDash.number(d.total), 0);
  const largest = Math.max(1, ...rows.map((d) => lmDash.number(d.total)));
  const none = rows.every((d) => !lmDash.number(d.qtd) && !lmDash.number(d.total));
  const bars = rows.map((d) => {
    const height = Math.max(0, Math.round((lmDash.number(d.total) / largest) * lmDash.BAR_HEIGHT));
    return `<div class="lm-dash-bar" title="${esc(d.dia)} • ${esc(moneyBR(d.total))}"><div class="lm-dash-bar-fill" style="height:${height}px"></div>`
      + `<span>${esc(d.dia.slice(8, 10))}/${esc(d.dia.slice(5, 7))}</span></div>`;
  }).join('');
  const table = rows.map((d) => `<tr><td>${lmDash.dateBR(d.dia)}</td><td class="lm-number">${esc(String(d.qtd))}</td>`
    + `<td class="lm-number">${esc(moneyBR(d.total))}</td><td class="lm-number">${esc(moneyBR(d.ticket))}</td></tr>`).join('');
  return `<div class="lm-dash-panel lm-dash-chart"><h2>Vendas no período</h2><small>Últimos ${days} dias • somente vendas concluídas</small>`
    + `<div class="lm-dash-total">${esc(moneyBR(total))}</div>`
    + (none ? '<p class="lm-dash-empty">Nenhuma venda concluída neste período.</p>' : '')
    + `<div class="lm-dash-bars" role="img" aria-label="Gráfico de faturamento diário; valores disponíveis na tabela abaixo">${bars}</div>`
    + '<details class="lm-dash-days"><summary>Ver valores por dia</summary><table class="lm-dash-table"><thead><tr><th>Data</th>'
    + `<th>Vendas concluídas</th><th>Faturamento</th><th>Ticket médio</th></tr></thead><tbody>${table}</tbody></table></details></div>`;
}

// The interface fixes this name.
async function dashboard(days) {
  const area = document.getElementById('conteudo');
  if (!lmIsAdmin() && !perms.dashboard) {
    area.innerHTML = head('Visão Geral') + '<div class="notice">Seu perfil não possui acesso ao painel.</div>';
    return;
  }
  const period = days === undefined ? lmDashboardDays : lmDash.PERIODS.includes(Number(days)) ? Number(days) : 7;
  lmDashboardDays = period;
  const request = ++lmDashboardRequest;
  const unit = unidadeId;
  const today = lmDashboardToday();
  area.innerHTML = '<div id="lm-dashboard-view" class="lm-dashboard-view" aria-busy="true">'
    + '<div class="notice" role="status">Carregando indicadores da unidade…</div></div>';
  const view = document.getElementById('lm-dashboard-view');

  const sources = lmDash.sources(unit, period);
  const settled = await Promise.allSettled(sources.map(([, , load]) => load()));
  if (request !== lmDashboardRequest || unidadeId !== unit || document.getElementById('lm-dashboard-view') !== view) return;
  const got = {}, failed = [];
  settled.forEach((result, i) => {
    const [key, label] = sources[i];
    if (result.status === 'fulfilled' && result.value !== null && result.value !== undefined) got[key] = result.value;
    else failed.push(label);
  });
  lmDash.draw(view, { unit, today, days: period, got, failed });
}

lmScreen({ key: 'dashboard', icon: 'home', draw: 'dashboard', args: () => [] });
