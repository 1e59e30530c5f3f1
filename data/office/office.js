// SPDX-License-Identifier: GPL-3.0-or-later
// The office page: a card for every pour, worst first, kept up to date by the service's events;
// a click opens the pour's stored days as a chart. Everything a pour publishes is shown as text,
// never as markup.
'use strict';

// Every text the page shows, in each language it speaks: Czech unless the browser prefers
// English, or the reader switched.
const LANGUAGES = {
  cs: {
    title: 'Betonáže',
    live: 'živě',
    zone: 'časy v místním čase (UTC%1)',
    lost: 'spojení se službou přerušeno, připojuji znovu',
    empty: 'Zatím žádná betonáž. Jakmile monitor něco zveřejní, objeví se zde.',
    concrete: 'Beton',
    ambient: 'Okolí',
    heating: 'Topení',
    heats: 'topí, %1 A',
    idle: 'netopí',
    forbidden: 'vytápění zakázáno',
    strength: 'Pevnost %1 MPa',
    beyond: ' (mimo kalibraci)',
    targetReached: 'cílová %1 MPa dosažena %2',
    targetExpected: 'cílová %1 MPa: očekává se %2',
    targetUnknown: 'cílová %1 MPa: zatím nelze odhadnout',
    since: 'od %1',
    offline: 'nedostupný, naposledy %1',
    noReading: 'zatím bez měření',
    plan: 'Plán vytápění: nyní %1 °C, %2; %3 MPa do %4: %5',
    planAllowed: 'vytápění povoleno',
    planForbidden: 'vytápění zakázáno',
    planExpected: 'očekává se %1',
    planLate: 'nestihne se',
    planSuspended: 'Plán se neprovádí od %1: nastavení změnil někdo jiný. Obnoví ho příkaz {"plan": "apply"}.',
    back: 'Zpět na přehled',
    login: 'Přihlásit',
    users: 'Uživatelé',
    userLine: '%1: %2, betonáže %3',
    userRemove: 'Odebrat',
    userName: 'jméno (a-z, 0-9)',
    userPours: 'betonáže, čárkou (* pro všechny)',
    userPassword: 'heslo (nejméně 8 znaků)',
    userSave: 'Uložit',
    userSaved: 'Uloženo: %1.',
    logout: 'Odhlásit',
    loginName: 'jméno',
    loginPassword: 'heslo',
    loggedIn: '%1 (%2)',
    roles: {viewer: 'prohlížení', operator: 'obsluha', admin: 'správce'},
    controls: 'Povely regulátoru',
    commandSend: 'Odeslat',
    acknowledge: 'Potvrdit',
    acknowledgedBy: 'potvrzeno: %1, %2',
    commandForce: 'vědomě (i vypnutí v mrazu)',
    commandProposal: 'Převzít návrh plánu',
    commandPlan: 'Obnovit plán',
    commandClock: 'Nastavit hodiny regulátoru',
    commandWaiting: 'Odesláno, čekám na odpověď monitoru…',
    commandStatus: {applied: 'provedeno', refused: 'odmítnuto', failed: 'nezdařilo se',
                    unanswered: 'bez odpovědi'},
    commandSettings: 'regulátor nyní: %1',
    commands: 'Povely z kanceláře',
    noCommands: 'Žádné povely.',
    commandLine: '%1 %2: %3 – %4',
    settingNames: {setpoint_c: 'Požadovaná teplota betonu (°C)', heating_allowed: 'Vytápění povoleno (1/0)',
                   power_pct: 'Výkon (%)', no_heat_below_c: 'Nevytápět pod (°C)',
                   hysteresis_c: 'Hystereze (°C)', illumination: 'Osvětlení (1–4)'},
    finished: 'Dokončené betonáže',
    noneFinished: 'Žádná dokončená betonáž.',
    finishedItem: '%1: %4 měření od %2 do %3, ukončena %5',
    download: 'Záznam CSV',
    resetZoom: 'Zrušit přiblížení',
    hint: 'Přiblížení: táhněte myší přes graf.',
    events: 'Události',
    noEvents: 'Žádné události.',
    olderEvents: 'Starší události',
    noReadingsYet: 'Zatím žádná měření: graf ukáže první, jakmile přijde.',
    readingsAhead: 'Poslední měření je z %1, tedy napřed před hodinami tohoto prohlížeče: hodiny počítače na stavbě se předcházejí.',
    raised: 'vyhlášen',
    cleared: 'odvolán',
    seriesConcrete: 'Teplota betonu',
    seriesAmbient: 'Okolní teplota',
    seriesCurrent: 'Proud výstupním vedením',
    seriesLimits: 'Meze betonu',
    seriesPlan: 'Plán',
    switchTo: 'English',
  },
  en: {
    title: 'Pours',
    live: 'live',
    zone: 'times in local time (UTC%1)',
    lost: 'connection to the service lost, connecting again',
    empty: 'No pour yet. It appears here as soon as a monitor publishes.',
    concrete: 'Concrete',
    ambient: 'Ambient',
    heating: 'Heating',
    heats: 'heating, %1 A',
    idle: 'idle',
    forbidden: 'heating not allowed',
    strength: 'Strength %1 MPa',
    beyond: ' (beyond the calibration)',
    targetReached: 'target %1 MPa reached %2',
    targetExpected: 'target %1 MPa: expected %2',
    targetUnknown: 'target %1 MPa: cannot be estimated yet',
    since: 'since %1',
    offline: 'offline, last seen %1',
    noReading: 'no reading yet',
    plan: 'Heating plan: now %1 °C, %2; %3 MPa by %4: %5',
    planAllowed: 'heating allowed',
    planForbidden: 'heating not allowed',
    planExpected: 'expected %1',
    planLate: 'too late',
    planSuspended: 'The plan is not carried out since %1: someone else changed the settings. The command {"plan": "apply"} resumes it.',
    back: 'Back to all pours',
    login: 'Log in',
    users: 'Users',
    userLine: '%1: %2, pours %3',
    userRemove: 'Remove',
    userName: 'name (a-z, 0-9)',
    userPours: 'pours, by comma (* for all)',
    userPassword: 'password (8 characters at least)',
    userSave: 'Save',
    userSaved: 'Saved: %1.',
    logout: 'Log out',
    loginName: 'name',
    loginPassword: 'password',
    loggedIn: '%1 (%2)',
    roles: {viewer: 'viewer', operator: 'operator', admin: 'admin'},
    controls: 'Commands to the controller',
    commandSend: 'Send',
    acknowledge: 'Acknowledge',
    acknowledgedBy: 'acknowledged by %1 at %2',
    commandForce: 'on purpose (even heating off in frost)',
    commandProposal: 'Take the plan\'s proposal',
    commandPlan: 'Resume the plan',
    commandClock: 'Set the controller\'s clock',
    commandWaiting: 'Sent, waiting for the monitor\'s answer…',
    commandStatus: {applied: 'applied', refused: 'refused', failed: 'failed',
                    unanswered: 'no answer'},
    commandSettings: 'the controller now: %1',
    commands: 'Commands from the office',
    noCommands: 'No commands.',
    commandLine: '%1 %2: %3 – %4',
    settingNames: {setpoint_c: 'Concrete set point (°C)', heating_allowed: 'Heating allowed (1/0)',
                   power_pct: 'Power (%)', no_heat_below_c: 'No heating below (°C)',
                   hysteresis_c: 'Hysteresis (°C)', illumination: 'Illumination (1–4)'},
    finished: 'Finished pours',
    noneFinished: 'No finished pour.',
    finishedItem: '%1: %4 readings from %2 to %3, finished %5',
    download: 'CSV record',
    resetZoom: 'Reset zoom',
    hint: 'Zoom: drag across the chart.',
    events: 'Events',
    noEvents: 'No events.',
    olderEvents: 'Older events',
    noReadingsYet: 'No readings yet: the chart shows the first as it comes.',
    readingsAhead: 'The last reading is from %1, ahead of this browser\'s clock: the site PC\'s clock runs fast.',
    raised: 'raised',
    cleared: 'cleared',
    seriesConcrete: 'Concrete temperature',
    seriesAmbient: 'Ambient temperature',
    seriesCurrent: 'Output line current',
    seriesLimits: 'Concrete limits',
    seriesPlan: 'Plan',
    switchTo: 'Česky',
  },
};

function chosenLanguage() {
  const stored = localStorage.getItem('ovladani-language');
  if (stored === 'cs' || stored === 'en') return stored;
  for (const preferred of navigator.languages || [navigator.language || 'cs']) {
    const primary = String(preferred).toLowerCase().split('-')[0];
    if (primary === 'cs' || primary === 'en') return primary;
  }
  return 'cs';
}

const LANGUAGE = chosenLanguage();
const TEXTS = LANGUAGES[LANGUAGE];

function say(text, ...values) {
  return values.reduce((done, value, i) => done.replace('%' + (i + 1), value), text);
}

function element(tag, className, text) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

function number(value, decimals) {
  if (typeof value !== 'number' || !isFinite(value)) return '–';
  return value.toFixed(decimals).replace('.', ',').replace('-', '−');
}

// Every time on the page on one clock, the browser's: a site PC's offset and the office's would
// otherwise put events a minute apart hours apart. The page says which zone it is.
function moment(text) {
  const when = new Date(text);
  if (isNaN(when)) return '–';
  const pad = (n) => String(n).padStart(2, '0');
  return `${when.getDate()}. ${when.getMonth() + 1}. ${when.getFullYear()} ` +
         `${when.getHours()}:${pad(when.getMinutes())}`;
}

// The alarms' titles by id, in the page's language, from the service's catalogue.
const ALARM_TITLES = new Map();

function alarmTitle(id) {
  return ALARM_TITLES.has(id) ? ALARM_TITLES.get(id) : String(id);
}

const pours = new Map();
let detail = null;  // the pour whose chart is open: {name, chart, readings, events}

function raisedAlarms(pour) {
  const alarm = pour.alarm && typeof pour.alarm === 'object' ? pour.alarm : {};
  return Object.keys(alarm).sort().map((id) => ({id, since: (alarm[id] || {}).since,
                                                 acknowledged: (alarm[id] || {}).acknowledged}));
}

function offline(pour) {
  return pour.availability === 'offline';
}

// Alarms first, then the pours gone offline, then the rest; by name within each.
function rank(pour) {
  if (raisedAlarms(pour).length) return 0;
  return offline(pour) ? 1 : 2;
}

// The concrete's last 24 h as a line through each half hour's middle over a band of its range,
// in SVG: cheap to make for hundreds of cards, and sized by the card.
const SVG = 'http://www.w3.org/2000/svg';
function sparkline(spark) {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('class', 'spark');
  svg.setAttribute('viewBox', '0 0 288 44');
  svg.setAttribute('preserveAspectRatio', 'none');
  if (!Array.isArray(spark) || spark.length === 0) return svg;
  const now = Date.now();
  const from = now - 24 * 3600e3;
  let lowest = Infinity;
  let highest = -Infinity;
  for (const [, low, high] of spark) {
    lowest = Math.min(lowest, low);
    highest = Math.max(highest, high);
  }
  if (highest - lowest < 4) {
    const middle = (highest + lowest) / 2;
    lowest = middle - 2;
    highest = middle + 2;
  }
  const x = (t) => (((t - from) / (now - from)) * 288).toFixed(1);
  const y = (v) => (41 - ((v - lowest) / (highest - lowest)) * 38).toFixed(1);
  const band = document.createElementNS(SVG, 'polygon');
  const top = spark.map(([start, , high]) => `${x(start)},${y(high)} ${x(start + 1800e3)},${y(high)}`);
  const bottom = spark.slice().reverse()
      .map(([start, low]) => `${x(start + 1800e3)},${y(low)} ${x(start)},${y(low)}`);
  band.setAttribute('points', top.concat(bottom).join(' '));
  band.setAttribute('class', 'band');
  const line = document.createElementNS(SVG, 'polyline');
  line.setAttribute('points', spark.map(([start, low, high]) => `${x(start + 900e3)},${y((low + high) / 2)}`).join(' '));
  line.setAttribute('class', 'line');
  svg.append(band, line);
  return svg;
}

// A pour's card, made once: what it shows is filled in again when the pour changes, so that a
// click on a busy page is not lost with a card made anew between the press and the release.
const cardElements = new Map();
function card(pour) {
  let made = cardElements.get(pour.name);
  if (made && !pour.changed) return made;
  if (!made) {
    made = element('article', 'card');
    made.tabIndex = 0;
    made.dataset.pour = pour.name;
    made.addEventListener('click', () => { location.hash = '#' + encodeURIComponent(pour.name); });
    made.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') location.hash = '#' + encodeURIComponent(pour.name);
    });
    cardElements.set(pour.name, made);
  }
  pour.changed = false;
  made.className = 'card';
  made.replaceChildren();
  const alarms = raisedAlarms(pour);
  if (alarms.length) made.classList.add('alarm');
  else if (offline(pour)) made.classList.add('offline');
  const description = pour.description || {};
  made.append(element('h2', 'name', pour.name));
  made.append(element('div', 'where',
                      [description.site, description.element].filter((part) => part).join(' · ')));
  const state = pour.state;
  const figures = element('div', 'figures');
  if (state) {
    for (const [label, key, className] of [[TEXTS.concrete, 'concrete_c', 'concrete'],
                                           [TEXTS.ambient, 'ambient_c', 'ambient']]) {
      const figure = element('span', 'figure ' + className, label + ' ');
      figure.append(element('b', '', number(state[key], 0) + ' °C'));
      figures.append(figure);
    }
    let heating = TEXTS.idle;
    if (state.current_a > 0) heating = say(TEXTS.heats, number(state.current_a, 0));
    else if (state.heating_allowed === 0) heating = TEXTS.forbidden;
    figures.append(element('span', 'figure heating', TEXTS.heating + ': ' + heating));
  } else {
    figures.append(element('span', 'figure', TEXTS.noReading));
  }
  made.append(figures);
  const strength = pour.strength;
  if (strength && typeof strength.strength_mpa === 'number') {
    let text = say(TEXTS.strength, number(strength.strength_mpa, 1)) +
               (strength.beyond_calibration ? TEXTS.beyond : '');
    const target = description.strength && description.strength.target_mpa;
    if (typeof target === 'number') {
      const mpa = number(target, 1);
      text += '; ' + (strength.target_reached ? say(TEXTS.targetReached, mpa, moment(strength.target_reached))
                      : strength.target_expected ? say(TEXTS.targetExpected, mpa, moment(strength.target_expected))
                      : say(TEXTS.targetUnknown, mpa));
    }
    made.append(element('div', 'line strength', text));
  }
  if (alarms.length) {
    const list = element('ul', 'alarms');
    for (const alarm of alarms)
      list.append(element('li', '', alarmTitle(alarm.id) + ' ' + say(TEXTS.since, moment(alarm.since)) +
                          acknowledgedText(alarm)));
    made.append(list);
  }
  if (offline(pour))
    made.append(element('div', 'line offline-line', say(TEXTS.offline, moment(pour.last_seen))));
  made.append(sparkline(pour.spark));
  return made;
}

let drawing = false;
let drawnOnce = false;
function render() {
  if (drawing) return;
  drawing = true;
  requestAnimationFrame(() => {
    drawing = false;
    const cards = document.getElementById('cards');
    const sorted = [...pours.values()].sort((a, b) => rank(a) - rank(b) || a.name.localeCompare(b.name));
    const wanted = sorted.map(card);
    const shown = [...cards.children];
    if (wanted.length !== shown.length || wanted.some((made, i) => made !== shown[i]))
      cards.replaceChildren(...wanted);
    const empty = document.getElementById('empty');
    empty.hidden = sorted.length > 0;
    if (!drawnOnce && sorted.length) {
      drawnOnce = true;
      performance.mark('ovladani-cards');
    }
  });
}

// A change the service streams: the topic's payload, as the pour published it.
function apply(change) {
  if (!change || typeof change.pour !== 'string') return;
  let pour = pours.get(change.pour);
  if (!pour) {
    pour = {name: change.pour, spark: []};
    pours.set(change.pour, pour);
  }
  if (change.topic === 'finished') {
    pours.delete(change.pour);
    if (detail && detail.name === change.pour) location.hash = '';
    render();
    return;
  }
  pour.last_seen = new Date().toISOString();
  pour.changed = true;
  const payload = change.payload || {};
  switch (change.topic) {
    case 'state': pour.state = payload; break;
    case 'alarm': pour.alarm = payload; break;
    case 'availability': pour.availability = payload.availability; break;
    case 'pour': pour.description = payload; break;
    case 'strength': pour.strength = payload; break;
    case 'plan': pour.plan = payload; break;
    case 'reading': {
      const at = Date.parse(payload.time);
      const start = Math.floor(at / 1800e3) * 1800e3;
      const last = pour.spark[pour.spark.length - 1];
      if (last && last[0] === start) {
        last[1] = Math.min(last[1], payload.concrete_c);
        last[2] = Math.max(last[2], payload.concrete_c);
      } else {
        pour.spark.push([start, payload.concrete_c, payload.concrete_c]);
      }
      break;
    }
    default: break;
  }
  if (detail && detail.name === change.pour && change.topic === 'alarm' && mayAct(pour))
    showAlarmsToAcknowledge(pour);
  if (detail && detail.name === change.pour) updateDetail(change);
  render();
}

function listen() {
  const live = document.getElementById('live');
  const events = new EventSource('api/events');
  let lost = false;
  events.onopen = () => {
    live.textContent = TEXTS.live;
    live.classList.remove('lost');
    if (lost) load();  // what changed while the stream was away
    lost = false;
  };
  events.onerror = () => {
    live.textContent = TEXTS.lost;
    live.classList.add('lost');
    lost = true;
  };
  events.onmessage = (event) => {
    try {
      apply(JSON.parse(event.data));
    } catch (error) {
      console.warn('an event that is no change', error);
    }
  };
}

async function loadAlarmTitles() {
  const response = await fetch('api/alarms');
  if (!response.ok) return;
  for (const alarm of await response.json()) {
    const title = alarm && alarm.title ? alarm.title[LANGUAGE] : undefined;
    if (typeof alarm.id === 'string' && typeof title === 'string') ALARM_TITLES.set(alarm.id, title);
  }
}

async function load() {
  await loadAlarmTitles();
  const response = await fetch('api/pours', {cache: 'no-store'});
  if (!response.ok) return;
  const list = await response.json();
  for (const pour of list) pours.set(pour.name, Object.assign(pour, {changed: true}));
  render();
  showRoute();
}

// ---- the pour's chart ----

// The browser's offset at a moment, in seconds east of UTC: the page's one clock.
function browserOffset(msecs) {
  return -new Date(msecs).getTimezoneOffset() * 60;
}

// Tick labels on the page's clock.
function tickLabel(msecs, offsetSeconds, span) {
  const shifted = new Date(msecs + offsetSeconds * 1000);
  const pad = (n) => String(n).padStart(2, '0');
  const day = `${shifted.getUTCDate()}. ${shifted.getUTCMonth() + 1}.`;
  if (span > 4 * 24 * 3600e3) return day;
  return `${day} ${shifted.getUTCHours()}:${pad(shifted.getUTCMinutes())}`;
}

// Ticks on round times of the record's clock (whole hours, days at its midnight), as many as the
// chart's width has room for.
const TICK_STEPS = [60e3, 300e3, 900e3, 1800e3, 3600e3, 2 * 3600e3, 3 * 3600e3, 6 * 3600e3,
                    12 * 3600e3, 24 * 3600e3, 2 * 24 * 3600e3, 7 * 24 * 3600e3, 28 * 24 * 3600e3];
function roundTicks(scale, offsetSeconds) {
  const room = Math.max(2, Math.floor(scale.width / 110));
  const span = scale.max - scale.min;
  const step = TICK_STEPS.find((candidate) => span / candidate <= room) || TICK_STEPS[TICK_STEPS.length - 1];
  const shift = offsetSeconds * 1000;
  const ticks = [];
  for (let tick = Math.ceil((scale.min + shift) / step) * step - shift; tick <= scale.max; tick += step)
    ticks.push({value: tick});
  scale.ticks = ticks;
}

// The events, with the raising of each alarm raised now whose raising the office never heard
// (raised before it subscribed): an alarm raised now is an episode from its `since`.
function withRaised(events, pour) {
  const all = events.slice();
  for (const alarm of raisedAlarms(pour || {})) {
    const since = Date.parse(alarm.since);
    if (isNaN(since)) continue;
    const heard = events.some((event) => event.id === alarm.id && event.event === 'raised' &&
                                         Date.parse(event.time) <= since + 60e3 &&
                                         Date.parse(event.time) >= since - 60e3);
    if (!heard) all.push({id: alarm.id, event: 'raised', time: alarm.since});
  }
  return all.sort((a, b) => Date.parse(a.time) - Date.parse(b.time));
}

// Alarm episodes from the events: raised to cleared, or to now while raised.
function episodes(events) {
  const open = new Map();
  const found = [];
  for (const event of events) {
    const at = Date.parse(event.time);
    if (event.event === 'raised' && !open.has(event.id)) open.set(event.id, at);
    if (event.event === 'cleared' && open.has(event.id)) {
      found.push([open.get(event.id), at]);
      open.delete(event.id);
    }
  }
  for (const start of open.values()) found.push([start, Date.now()]);
  return found;
}

// The chart's own additions: shaded alarm episodes behind the lines, and the box being dragged.
const officePlugin = {
  id: 'office',
  beforeDatasetsDraw(chart) {
    const {ctx, chartArea, scales} = chart;
    ctx.save();
    ctx.fillStyle = 'rgba(176, 0, 0, 0.12)';
    for (const [start, end] of chart.$episodes || []) {
      const left = Math.max(chartArea.left, scales.x.getPixelForValue(start));
      const right = Math.min(chartArea.right, scales.x.getPixelForValue(end));
      if (right > left) ctx.fillRect(left, chartArea.top, right - left, chartArea.bottom - chartArea.top);
    }
    ctx.restore();
  },
  afterDraw(chart) {
    const drag = chart.$drag;
    if (!drag || drag.to === undefined) return;
    const {ctx, chartArea} = chart;
    ctx.save();
    ctx.fillStyle = 'rgba(46, 111, 176, 0.15)';
    ctx.strokeStyle = 'rgba(46, 111, 176, 0.8)';
    const left = Math.min(drag.from, drag.to);
    const width = Math.abs(drag.to - drag.from);
    ctx.fillRect(left, chartArea.top, width, chartArea.bottom - chartArea.top);
    ctx.strokeRect(left, chartArea.top, width, chartArea.bottom - chartArea.top);
    ctx.restore();
  },
};

function dragZoom(chart) {
  const canvas = chart.canvas;
  const inside = (x) => Math.min(Math.max(x, chart.chartArea.left), chart.chartArea.right);
  canvas.addEventListener('mousedown', (event) => {
    chart.$drag = {from: inside(event.offsetX)};
  });
  canvas.addEventListener('mousemove', (event) => {
    if (!chart.$drag) return;
    chart.$drag.to = inside(event.offsetX);
    chart.draw();
  });
  const end = () => {
    const drag = chart.$drag;
    chart.$drag = null;
    if (drag && drag.to !== undefined && Math.abs(drag.to - drag.from) > 5) {
      const a = chart.scales.x.getValueForPixel(drag.from);
      const b = chart.scales.x.getValueForPixel(drag.to);
      chart.options.scales.x.min = Math.min(a, b);
      chart.options.scales.x.max = Math.max(a, b);
    }
    chart.update('none');
  };
  canvas.addEventListener('mouseup', end);
  canvas.addEventListener('mouseleave', () => { if (chart.$drag) end(); });
}

function limitsData(pour, from, to) {
  const limits = (pour.description || {}).limits || {};
  const lines = [];
  for (const key of ['min_concrete_c', 'max_concrete_c'])
    if (typeof limits[key] === 'number') lines.push([{x: from, y: limits[key]}, {x: to, y: limits[key]}]);
  return lines;
}

function planData(pour) {
  const plan = pour.plan;
  if (!plan || !Array.isArray(plan.steps) || plan.steps.length === 0) return [];
  const points = [];
  for (const step of plan.steps) {
    const at = Date.parse(step.from);
    points.push({x: at, y: step.heating_allowed === 1 ? step.setpoint_c : null});
  }
  const last = plan.steps[plan.steps.length - 1];
  points.push({x: Date.parse(plan.by), y: last.heating_allowed === 1 ? last.setpoint_c : null});
  return points;
}

function planText(pour) {
  const plan = pour.plan;
  if (!plan || !Array.isArray(plan.steps) || plan.steps.length === 0) return '';
  const suspended = typeof plan.suspended_since === 'string'
    ? ' ' + say(TEXTS.planSuspended, moment(plan.suspended_since)) : '';
  return say(TEXTS.plan, number(plan.setpoint_c, 0),
             plan.heating_allowed === 1 ? TEXTS.planAllowed : TEXTS.planForbidden,
             number(plan.target_mpa, 1), moment(plan.by),
             plan.expected_reached ? say(TEXTS.planExpected, moment(plan.expected_reached)) : TEXTS.planLate) +
         suspended;
}

// The latest events, a page at a time: a pour that raised thousands does not bury the page.
const EVENTS_PAGE = 50;

function showEvents() {
  const list = document.getElementById('events');
  const shown = detail.events.slice(-detail.shown).reverse();
  const items = shown.map((event) => element('li', event.event === 'raised' ? 'raised' : '',
      `${moment(event.time)}: ${alarmTitle(event.id)} ${event.event === 'raised' ? TEXTS.raised : TEXTS.cleared}`));
  list.replaceChildren(...(items.length ? items : [element('li', '', TEXTS.noEvents)]));
  document.getElementById('older-events').hidden = !(detail.shown < detail.events.length || detail.more);
}

async function showOlderEvents() {
  if (!detail) return;
  if (detail.shown >= detail.events.length && detail.more) {
    const name = detail.name;
    const oldest = detail.events[0];
    const query = new URLSearchParams({before: oldest.time, limit: EVENTS_PAGE});
    const response = await fetch(`api/pours/${encodeURIComponent(name)}/events?${query}`);
    if (!response.ok || !detail || detail.name !== name) return;
    const page = await response.json();
    detail.events.unshift(...(page.events || []));
    detail.more = page.more === true;
    if (detail.chart) {
      detail.chart.$episodes = episodes(detail.events);
      detail.chart.update('none');
    }
  }
  detail.shown += EVENTS_PAGE;
  showEvents();
}

// Chart.js is fetched when a pour's chart is first opened: the overview does without it.
let chartLibrary = null;
function loadChartLibrary() {
  if (!chartLibrary) {
    chartLibrary = new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = 'chart.js';
      script.onload = resolve;
      script.onerror = reject;
      document.head.append(script);
    });
  }
  return chartLibrary;
}

async function openDetail(name) {
  const pour = pours.get(name);
  if (!pour) return;
  document.getElementById('overview').hidden = true;
  document.getElementById('detail').hidden = false;
  document.getElementById('detail-name').textContent = name;
  const description = pour.description || {};
  document.getElementById('detail-where').textContent =
      [description.site, description.element].filter((part) => part).join(' · ');
  document.getElementById('detail-plan').textContent = planText(pour);
  document.getElementById('command-answer').textContent = '';
  showControls(name);
  // Two points a pixel: each bucket's lowest and highest.
  const width = document.querySelector('.chart-box').clientWidth || 1000;
  // The whole record, up to the day ahead the service takes readings from: a site PC whose clock
  // runs fast writes readings after this browser's now.
  const query = new URLSearchParams({from: '2000-01-01T00:00:00Z',
                                     to: new Date(Date.now() + 2 * 24 * 3600e3).toISOString(),
                                     points: String(Math.max(200, width * 2))});
  const [response] = await Promise.all([
    fetch(`api/pours/${encodeURIComponent(name)}/readings?${query}`, {cache: 'no-store'}),
    loadChartLibrary(),
  ]);
  if (!response.ok || (detail && detail.name !== name)) return;
  const readings = await response.json();
  closeChart();
  const series = readings.series || {};
  const lastReading = (series.concrete_c || []).reduce((latest, [x]) => Math.max(latest, x), -Infinity);
  document.getElementById('detail-note').textContent =
      !readings.count ? TEXTS.noReadingsYet
      : lastReading > Date.now() + 5 * 60e3 ? say(TEXTS.readingsAhead, moment(new Date(lastReading).toISOString()))
      : '';
  const toPoints = (list) => (list || []).map(([x, y]) => ({x, y}));
  const plan = planData(pour);
  const concrete = series.concrete_c || [];
  const first = concrete.length ? concrete[0][0] : Date.now();
  const last = Math.max(Date.now(), plan.length ? plan[plan.length - 1].x : 0);
  const limitLines = limitsData(pour, first, last);
  const datasets = [
    {label: TEXTS.seriesConcrete, data: toPoints(series.concrete_c), borderColor: '#b03a2e', yAxisID: 'y'},
    {label: TEXTS.seriesAmbient, data: toPoints(series.ambient_c), borderColor: '#2e6fb0', yAxisID: 'y'},
    {label: TEXTS.seriesCurrent, data: toPoints(series.current_a), borderColor: '#6a8f2e', yAxisID: 'current'},
  ];
  limitLines.forEach((line, i) => datasets.push({
    label: i === 0 ? TEXTS.seriesLimits : '', data: line, borderColor: '#505050', borderDash: [6, 4], yAxisID: 'y',
  }));
  if (plan.length)
    datasets.push({label: TEXTS.seriesPlan, data: plan, borderColor: '#e08c7c', stepped: 'before', yAxisID: 'y',
                   spanGaps: false});
  const offset = browserOffset(Date.now());
  const chart = new Chart(document.getElementById('detail-chart'), {
    type: 'line',
    data: {datasets},
    options: {
      animation: false,
      parsing: false,
      normalized: true,
      maintainAspectRatio: false,
      elements: {point: {radius: 0}, line: {borderWidth: 1.5}},
      interaction: {mode: 'nearest', intersect: false},
      plugins: {
        legend: {labels: {filter: (item) => item.text !== ''}},
        tooltip: {callbacks: {title: (items) => items.length ? tickLabel(items[0].parsed.x, offset, 0) : ''}},
      },
      scales: {
        x: {type: 'linear', afterBuildTicks: (scale) => roundTicks(scale, offset),
            ticks: {maxRotation: 0, callback(value) { return tickLabel(value, offset, this.max - this.min); }}},
        y: {position: 'left', title: {display: true, text: '°C'}},
        current: {position: 'right', min: 0, title: {display: true, text: 'A'}, grid: {drawOnChartArea: false}},
      },
    },
    plugins: [officePlugin],
  });
  const events = withRaised(readings.events || [], pours.get(name));
  chart.$episodes = episodes(events);
  dragZoom(chart);
  detail = {name, chart, events, more: readings.events_more === true, shown: EVENTS_PAGE};
  showEvents();
}

function updateDetail(change) {
  const {chart} = detail;
  if (!chart) return;
  const payload = change.payload || {};
  if (change.topic === 'reading') {
    const at = Date.parse(payload.time);
    chart.data.datasets[0].data.push({x: at, y: payload.concrete_c});
    chart.data.datasets[1].data.push({x: at, y: payload.ambient_c});
    chart.data.datasets[2].data.push({x: at, y: payload.current_a});
    chart.update('none');
  } else if (change.topic === 'alarm') {
    detail.events = withRaised(detail.events, pours.get(detail.name));
    chart.$episodes = episodes(detail.events);
    showEvents();
    chart.update('none');
  } else if (change.topic === 'event') {
    detail.events.push(payload);
    chart.$episodes = episodes(detail.events);
    showEvents();
    chart.update('none');
  }
}

function closeChart() {
  if (detail && detail.chart) detail.chart.destroy();
  if (detail) detail.chart = null;
}

// The pours whose every topic has ended: off the overview, each with its record to download.
async function showFinished() {
  const list = document.getElementById('finished-list');
  const response = await fetch('api/finished', {cache: 'no-store'});
  const finished = response.ok ? await response.json() : [];
  const items = finished.map((pour) => {
    const item = element('li');
    const description = pour.description || {};
    const where = [description.site, description.element].filter((part) => typeof part === 'string');
    item.append(element('span', '', say(TEXTS.finishedItem,
                                        [pour.name, ...where].join(', '), moment(pour.first_reading),
                                        moment(pour.last_reading), pour.readings, moment(pour.finished))));
    const link = element('a', 'download', TEXTS.download);
    link.href = `api/pours/${encodeURIComponent(pour.name)}/record.csv`;
    link.download = `${pour.name}.csv`;
    item.append(' ', link);
    return item;
  });
  if (!items.length) items.push(element('li', '', TEXTS.noneFinished));
  list.replaceChildren(...items);
}

function showRoute() {
  const finished = location.hash === FINISHED_ROUTE;
  const users = location.hash === USERS_ROUTE;
  document.getElementById('finished').hidden = !finished;
  document.getElementById('users').hidden = !users;
  if (users) {
    closeChart();
    detail = null;
    document.getElementById('overview').hidden = true;
    document.getElementById('detail').hidden = true;
    showUsers();
    return;
  }
  if (finished) {
    closeChart();
    detail = null;
    document.getElementById('overview').hidden = true;
    document.getElementById('detail').hidden = true;
    showFinished();
    return;
  }
  const name = decodeURIComponent(location.hash.slice(1));
  if (name && pours.has(name)) {
    if (!detail || detail.name !== name) {
      closeChart();
      detail = {name, chart: null, events: [], more: false, shown: EVENTS_PAGE};
      openDetail(name);
    }
    return;
  }
  closeChart();
  detail = null;
  document.getElementById('overview').hidden = false;
  document.getElementById('detail').hidden = true;
}

// No pour's name holds a '/'.
const FINISHED_ROUTE = '#/finished';

// ---- the person logged in, and their commands ----

// What /api/me says: whether the service has users, who is logged in, and the session's
// anti-CSRF token, sent with every change.
let me = {login: false, user: null};

function mayAct(pour) {
  const user = me.user;
  if (!user || user.role === 'viewer' || !pour) return false;
  const site = pour.description && pour.description.site;
  return user.pours.includes('*') || user.pours.includes(pour.name) ||
         (typeof site === 'string' && user.sites.includes(site));
}

const USERS_ROUTE = '#/users';

async function showUsers() {
  const said = document.getElementById('user-said');
  const response = await fetch('api/users', {cache: 'no-store'});
  const users = response.ok ? await response.json() : [];
  document.getElementById('users-list').replaceChildren(...users.map((user) => {
    const item = element('li', '', say(TEXTS.userLine, user.name, TEXTS.roles[user.role] || user.role,
                                       [...user.pours, ...user.sites].join(', ') || '–'));
    if (me.user && user.name !== me.user.name) {
      const remove = element('button', 'remove-user', TEXTS.userRemove);
      remove.type = 'button';
      remove.dataset.user = user.name;
      remove.addEventListener('click', async () => {
        const {answer} = await post(`api/users/${encodeURIComponent(user.name)}/remove`);
        said.textContent = answer.error || '';
        showUsers();
      });
      item.append(' ', remove);
    }
    return item;
  }));
}

async function saveUser(event) {
  event.preventDefault();
  const password = document.getElementById('user-password');
  const user = {name: document.getElementById('user-name').value,
                role: document.getElementById('user-role').value,
                pours: document.getElementById('user-pours').value.split(',').map((p) => p.trim())
                    .filter((p) => p),
                sites: [], password: password.value};
  const {ok, answer} = await post('api/users', user);
  password.value = '';
  document.getElementById('user-said').textContent = ok ? say(TEXTS.userSaved, answer.name) : answer.error;
  showUsers();
}

function startUsers() {
  const link = document.getElementById('users-link');
  link.textContent = TEXTS.users;
  link.href = USERS_ROUTE;
  document.getElementById('users-title').textContent = TEXTS.users;
  const back = document.getElementById('users-back');
  back.textContent = TEXTS.back;
  back.addEventListener('click', () => { location.hash = ''; });
  const role = document.getElementById('user-role');
  for (const name of ['viewer', 'operator', 'admin']) {
    const option = element('option', '', TEXTS.roles[name]);
    option.value = name;
    role.append(option);
  }
  role.value = 'operator';
  document.getElementById('user-name').placeholder = TEXTS.userName;
  document.getElementById('user-pours').placeholder = TEXTS.userPours;
  document.getElementById('user-password').placeholder = TEXTS.userPassword;
  document.getElementById('user-save').textContent = TEXTS.userSave;
  document.getElementById('user-form').addEventListener('submit', saveUser);
}

function showAccount() {
  document.getElementById('users-link').hidden = !(me.user && me.user.role === 'admin');
  const account = document.getElementById('account');
  account.hidden = !me.login;
  document.getElementById('login-form').hidden = !!me.user;
  document.getElementById('logout').hidden = !me.user;
  document.getElementById('who').textContent =
      me.user ? say(TEXTS.loggedIn, me.user.name, TEXTS.roles[me.user.role] || me.user.role) : '';
  if (detail) showControls(detail.name);
}

async function loadMe() {
  const response = await fetch('api/me', {cache: 'no-store'});
  if (response.ok) me = await response.json();
  showAccount();
}

async function post(path, body) {
  const headers = {'Content-Type': 'application/json'};
  if (me.csrf) headers['X-CSRF-Token'] = me.csrf;
  const response = await fetch(path, {method: 'POST', headers, body: JSON.stringify(body || {}),
                                      cache: 'no-store', credentials: 'same-origin'});
  let answer = {};
  try {
    answer = await response.json();
  } catch (error) {
    answer = {error: String(response.status)};
  }
  return {ok: response.ok, status: response.status, answer};
}

async function logIn(event) {
  event.preventDefault();
  const said = document.getElementById('login-said');
  said.textContent = '';
  const name = document.getElementById('login-name').value;
  const password = document.getElementById('login-password');
  const {ok, answer} = await post('api/login', {name, password: password.value});
  password.value = '';
  if (!ok) {
    said.textContent = answer.error || '';
    return;
  }
  me = answer;
  showAccount();
}

async function logOut() {
  await post('api/logout');
  me = {login: true, user: null};
  showAccount();
}

function answerText(answer) {
  if (answer.error) return answer.error;
  const parts = [TEXTS.commandStatus[answer.status] || answer.status];
  if (answer.reason) parts.push(answer.reason);
  if (answer.warning) parts.push(answer.warning);
  if (answer.settings && typeof answer.settings === 'object')
    parts.push(say(TEXTS.commandSettings, Object.entries(answer.settings)
        .map(([key, value]) => `${key} ${value}`).join(', ')));
  return parts.join('; ');
}

function actionText(command) {
  return Object.entries(command || {})
      .filter(([key]) => !['id', 'time', 'by'].includes(key))
      .map(([key, value]) => `${key}: ${value}`).join(', ');
}

async function loadCommands(name) {
  const title = document.getElementById('commands-title');
  const list = document.getElementById('commands');
  const response = await fetch(`api/pours/${encodeURIComponent(name)}/commands`, {cache: 'no-store'});
  if (!response.ok || !detail || detail.name !== name) return;
  const commands = (await response.json()).commands || [];
  title.hidden = list.hidden = !me.login;
  const items = commands.map((entry) => {
    const item = element('li', entry.answer ? entry.answer.status : 'waiting',
                         say(TEXTS.commandLine, moment(entry.time), entry.by,
                             actionText(entry.command), entry.answer ? answerText(entry.answer) : '…'));
    return item;
  });
  if (!items.length) items.push(element('li', '', TEXTS.noCommands));
  list.replaceChildren(...items);
}

function acknowledgedText(alarm) {
  const by = alarm.acknowledged && alarm.acknowledged.by;
  return typeof by === 'string' ? ' · ' + say(TEXTS.acknowledgedBy, by, moment(alarm.acknowledged.time)) : '';
}

// The alarms raised now, each acknowledged or with the button that does it.
function showAlarmsToAcknowledge(pour) {
  const list = document.getElementById('command-alarms');
  list.replaceChildren(...raisedAlarms(pour || {}).map((alarm) => {
    const item = element('li', '', alarmTitle(alarm.id) + ' ' + say(TEXTS.since, moment(alarm.since)) +
                         acknowledgedText(alarm));
    if (!alarm.acknowledged) {
      const button = element('button', 'acknowledge', TEXTS.acknowledge);
      button.type = 'button';
      button.dataset.alarm = alarm.id;
      button.addEventListener('click', () => sendCommand({ack: alarm.id}));
      item.append(' ', button);
    }
    return item;
  }));
}

function showControls(name) {
  const pour = pours.get(name);
  const allowed = mayAct(pour);
  document.getElementById('controls').hidden = !allowed;
  if (allowed) showAlarmsToAcknowledge(pour);
  const proposal = document.getElementById('command-proposal');
  proposal.hidden = !(pour && pour.plan && typeof pour.plan.setpoint_c === 'number');
  if (me.login) loadCommands(name);
}

async function sendCommand(action) {
  if (!detail) return;
  const name = detail.name;
  const controls = document.getElementById('controls');
  const said = document.getElementById('command-answer');
  // One command at a time: the controls wait with the person for its answer.
  for (const control of controls.querySelectorAll('button, input, select')) control.disabled = true;
  said.className = 'said';
  said.textContent = TEXTS.commandWaiting;
  loadCommands(name);
  const {answer} = await post(`api/pours/${encodeURIComponent(name)}/command`, action);
  for (const control of controls.querySelectorAll('button, input, select')) control.disabled = false;
  said.className = 'said ' + (answer.status || 'refused');
  said.textContent = answerText(answer);
  loadCommands(name);
}

function startControls() {
  document.getElementById('login').textContent = TEXTS.login;
  document.getElementById('logout').textContent = TEXTS.logout;
  document.getElementById('login-name').placeholder = TEXTS.loginName;
  document.getElementById('login-password').placeholder = TEXTS.loginPassword;
  document.getElementById('login-form').addEventListener('submit', logIn);
  document.getElementById('logout').addEventListener('click', logOut);
  document.getElementById('controls-title').textContent = TEXTS.controls;
  document.getElementById('commands-title').textContent = TEXTS.commands;
  const setting = document.getElementById('command-setting');
  for (const [key, label] of Object.entries(TEXTS.settingNames)) {
    const option = element('option', '', label);
    option.value = key;
    setting.append(option);
  }
  document.getElementById('command-force-label').textContent = TEXTS.commandForce;
  document.getElementById('command-send').textContent = TEXTS.commandSend;
  document.getElementById('command-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const action = {[setting.value]: Number(document.getElementById('command-value').value)};
    if (document.getElementById('command-force').checked) action.force = true;
    sendCommand(action);
  });
  const proposal = document.getElementById('command-proposal');
  proposal.textContent = TEXTS.commandProposal;
  proposal.addEventListener('click', () => {
    const plan = detail && pours.get(detail.name) && pours.get(detail.name).plan;
    if (plan) sendCommand({setpoint_c: plan.setpoint_c, heating_allowed: plan.heating_allowed});
  });
  const plan = document.getElementById('command-plan');
  plan.textContent = TEXTS.commandPlan;
  plan.addEventListener('click', () => sendCommand({plan: 'apply'}));
  const clock = document.getElementById('command-clock');
  clock.textContent = TEXTS.commandClock;
  clock.addEventListener('click', () => sendCommand({clock: 'set'}));
}

function start() {
  document.documentElement.lang = LANGUAGE;
  const switcher = document.getElementById('language');
  switcher.textContent = TEXTS.switchTo;
  switcher.addEventListener('click', () => {
    localStorage.setItem('ovladani-language', LANGUAGE === 'cs' ? 'en' : 'cs');
    location.reload();
  });
  document.title = TEXTS.title;
  document.getElementById('title').textContent = TEXTS.title;
  const east = browserOffset(Date.now()) / 60;
  const zone = `${east < 0 ? '−' : '+'}${Math.floor(Math.abs(east) / 60)}` +
               (Math.abs(east) % 60 ? `:${String(Math.abs(east) % 60).padStart(2, '0')}` : '');
  document.getElementById('zone').textContent = say(TEXTS.zone, zone);
  document.getElementById('empty').textContent = TEXTS.empty;
  document.getElementById('back').textContent = TEXTS.back;
  document.getElementById('reset-zoom').textContent = TEXTS.resetZoom;
  document.getElementById('detail-hint').textContent = TEXTS.hint;
  document.getElementById('events-title').textContent = TEXTS.events;
  const older = document.getElementById('older-events');
  older.textContent = TEXTS.olderEvents;
  older.addEventListener('click', showOlderEvents);
  document.getElementById('back').addEventListener('click', () => { location.hash = ''; });
  const finishedLink = document.getElementById('finished-link');
  finishedLink.textContent = TEXTS.finished;
  finishedLink.href = FINISHED_ROUTE;
  document.getElementById('finished-title').textContent = TEXTS.finished;
  const finishedBack = document.getElementById('finished-back');
  finishedBack.textContent = TEXTS.back;
  finishedBack.addEventListener('click', () => { location.hash = ''; });
  document.getElementById('reset-zoom').addEventListener('click', () => {
    if (!detail || !detail.chart) return;
    delete detail.chart.options.scales.x.min;
    delete detail.chart.options.scales.x.max;
    detail.chart.update('none');
  });
  window.addEventListener('hashchange', showRoute);
  startControls();
  startUsers();
  loadMe();
  load();
  listen();
}

document.addEventListener('DOMContentLoaded', start);
