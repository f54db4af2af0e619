// The playground page: one explorer session in WebAssembly (explorer.js),
// drawn by Graphviz in WebAssembly (viz-global.js), stepped by viewer.js.
// Every text from the user, a script or the fragment is shown as text.
(function () {
  'use strict';
  var byId = function (id) { return document.getElementById(id); };
  var kOrders = [1, 2, 3, 4, 5, 6, 8, 16, 32, 64, 128];
  var api = null;       // the wasm session's functions
  var viz = null;       // Graphviz
  var viewer = null;
  var lines = [];       // the session's lines, as run
  var failed = [];      // per line: whether it reported an error
  var history = [];     // typed lines, for the up and down keys
  var historyAt = 0;

  function message(text) { byId('message').textContent = text; }

  function appendTranscript(text) {
    if (text) byId('transcript').appendChild(document.createTextNode(text));
    var transcript = byId('transcript');
    transcript.scrollTop = transcript.scrollHeight;
  }

  function showLines() { byId('lines').textContent = lines.join('\n'); }

  // The order selector shows the tree's order, whichever line set it: an
  // order of a script that the list lacks joins it, in its place.
  function showOrder() {
    var select = byId('order');
    var order = api.order();
    var options = Array.prototype.slice.call(select.options);
    if (!options.some(function (o) { return Number(o.value) === order; })) {
      var option = document.createElement('option');
      option.value = option.textContent = String(order);
      var after = options.filter(function (o) { return Number(o.value) > order; });
      select.insertBefore(option, after.length > 0 ? after[0] : null);
    }
    select.value = String(order);
  }

  // Runs each line of list in the session; returns false at `quit`, which
  // ends a script as it ends bptree-explore's reading.
  function runLines(list) {
    var written = [];
    var going = true;
    for (var i = 0; i < list.length && going; ++i) {
      written.push(api.run(list[i]));
      var status = api.status();
      lines.push(list[i]);
      failed.push(status === 1);
      going = status !== 2;
    }
    appendTranscript(written.join(''));
    showLines();
    showOrder();
    return going;
  }

  // Runs lines as one step, captioned caption.
  function runFolded(caption, list) {
    api.beginFold(caption);
    try {
      return runLines(list);
    } finally {
      api.endFold();
    }
  }

  function draw(step) {
    var started = performance.now();
    api.view(step);
    byId('caption').textContent = 'step ' + step + ': ' + api.caption();
    byId('stats').textContent = api.stats();
    var tree = byId('tree');
    var dot = api.dot();
    if (dot) {
      tree.replaceChildren(viz.renderSVGElement(dot));
    } else {
      var note = document.createElement('p');
      note.className = 'note';
      note.textContent = 'The tree has ' + api.nodes() +
          ' nodes, too many to draw: its outline instead.';
      var outline = document.createElement('pre');
      outline.className = 'outline';
      outline.textContent = api.outline();
      tree.replaceChildren(note, outline);
    }
    var took = performance.now() - started;
    document.body.dataset.drawMs = took.toFixed(1);
    document.body.dataset.nodes = String(api.nodes());
    console.log('draw: step ' + step + ', ' + api.nodes() + ' nodes, ' +
                took.toFixed(1) + ' ms');
  }

  function runAndShow(list, caption) {
    var going = caption ? runFolded(caption, list) : runLines(list);
    viewer.last();
    return going;
  }

  // ---- the fragment: #script= and the script's lines, joined with \n ------
  function scriptFromFragment() {
    var hash = window.location.hash;
    if (hash === '' || hash === '#') return null;
    if (hash.indexOf('#script=') !== 0) {
      appendTranscript('<page>: fragment ignored: it does not start with #script=\n');
      return null;
    }
    try {
      return decodeURIComponent(hash.slice('#script='.length));
    } catch (error) {
      appendTranscript('<page>: fragment ignored: ' + error.message + '\n');
      return null;
    }
  }

  function startSession() {
    api.reset();
    lines = [];
    failed = [];
    byId('transcript').textContent = '';
    var script = scriptFromFragment();
    if (script !== null) runLines(script.split('\n'));
    showLines();
    showOrder();
    return viewer.last();
  }

  function link() {
    return window.location.href.split('#')[0] + '#script=' +
        encodeURIComponent(lines.join('\n'));
  }

  // A script that bptree-explore replays to the same answers: the lines that
  // failed here become comments, since a batch stops at its first error.
  function downloadText() {
    return lines.map(function (line, i) {
      return failed[i] ? '# failed here: ' + line : line;
    }).join('\n') + '\n';
  }

  // Deterministic keys from a seed (mulberry32), distinct, 1 ... 10n.
  function randomKeys(count, seed) {
    var state = seed >>> 0;
    function next() {
      state = (state + 0x6d2b79f5) >>> 0;
      var t = state;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    }
    var seen = new Set();
    var keys = [];
    while (keys.length < count) {
      var key = 1 + Math.floor(next() * 10 * count);
      if (!seen.has(key)) {
        seen.add(key);
        keys.push(key);
      }
    }
    return keys;
  }

  function setUp() {
    var order = byId('order');
    kOrders.forEach(function (n) {
      var option = document.createElement('option');
      option.value = option.textContent = String(n);
      option.selected = n === 2;
      order.appendChild(option);
    });
    order.onchange = function () { runAndShow(['order ' + order.value]); };
    byId('clear').onclick = function () { runAndShow(['clear']); };
    byId('random').onclick = function () {
      var count = Math.max(1, Math.min(100000,
          Math.floor(Number(byId('random-count').value)) || 1));
      var seed = Math.max(0, Math.floor(Number(byId('random-seed').value)) || 0);
      var comment = '# random keys: ' + count + ' from seed ' + seed;
      runAndShow([comment, 'insert ' + randomKeys(count, seed).join(' ')],
                 count + ' random keys from seed ' + seed);
    };
    byId('open').onchange = function () {
      var file = byId('open').files[0];
      if (!file) return;
      file.text().then(function (text) {
        var list = text.split('\n');
        if (list.length > 0 && list[list.length - 1] === '') list.pop();
        runAndShow(list, 'opened ' + file.name + ' (' + list.length + ' lines)');
        byId('open').value = '';
      });
    };
    byId('download').onclick = function () {
      var anchor = document.createElement('a');
      anchor.href = URL.createObjectURL(
          new Blob([downloadText()], { type: 'text/plain' }));
      anchor.download = 'session.explore';
      document.body.appendChild(anchor);
      anchor.click();
      anchor.remove();
    };
    byId('copy-link').onclick = function () {
      var url = link();
      window.history.replaceState(null, '', url);
      var done = function () { message('Link copied: it replays this session.'); };
      var shown = function () { message('The address bar holds the link.'); };
      if (navigator.clipboard) {
        navigator.clipboard.writeText(url).then(done, shown);
      } else {
        shown();
      }
    };
    var command = byId('command');
    command.addEventListener('keydown', function (event) {
      if (event.key === 'Enter') {
        var line = command.value;
        command.value = '';
        if (line.trim() !== '') history.push(line);
        historyAt = history.length;
        if (/^\s*quit\s*$/.test(line)) {
          message('quit ends a script; here the session goes on.');
        }
        runAndShow([line]);
      } else if (event.key === 'ArrowUp' && historyAt > 0) {
        command.value = history[--historyAt];
        event.preventDefault();
      } else if (event.key === 'ArrowDown' && historyAt < history.length) {
        ++historyAt;
        command.value = historyAt < history.length ? history[historyAt] : '';
        event.preventDefault();
      }
    });
    var help = byId('help-table');
    api.help().split('\n').forEach(function (entry) {
      if (entry === '') return;
      var parts = entry.split('\t');
      var row = document.createElement('tr');
      parts.forEach(function (part) {
        var cell = document.createElement('td');
        cell.textContent = part;
        row.appendChild(cell);
      });
      help.appendChild(row);
    });
    window.addEventListener('hashchange', startSession);
    command.disabled = false;
  }

  Promise.all([createExplorerModule(), Viz.instance()]).then(function (both) {
    var module = both[0];
    viz = both[1];
    var text = function (name, args) {
      return module.cwrap(name, 'string', args || []);
    };
    var number = function (name, args) {
      return module.cwrap(name, 'number', args || []);
    };
    api = {
      reset: module.cwrap('playground_reset', null, []),
      run: text('playground_run', ['string']),
      status: number('playground_status'),
      beginFold: module.cwrap('playground_begin_fold', null, ['string']),
      endFold: module.cwrap('playground_end_fold', null, []),
      order: number('playground_order'),
      steps: number('playground_steps'),
      view: module.cwrap('playground_view', null, ['number']),
      caption: text('playground_caption'),
      stats: text('playground_stats'),
      dot: text('playground_dot'),
      outline: text('playground_outline'),
      nodes: number('playground_nodes'),
      help: text('playground_help'),
    };
    viewer = TreeViewer.create({ count: api.steps, draw: draw });
    setUp();
    // Test hooks: the session's lines and the download's text.
    window.playground = { lines: function () { return lines.slice(); },
                          downloadText: downloadText, link: link };
    return startSession();
  }).catch(function (error) {
    message('The playground could not start: ' + error);
    document.body.dataset.ready = 'error';
  });
})();
