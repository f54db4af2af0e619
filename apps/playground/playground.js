// The playground page: one explorer session in WebAssembly (explorer.js),
// drawn by Graphviz in WebAssembly (viz-global.js), stepped by viewer.js.
// Every text from the user, a script or the fragment is shown as text.
(function () {
  'use strict';
  var byId = function (id) { return document.getElementById(id); };
  var kOrders = [1, 2, 3, 4, 5, 6, 8, 16, 32, 64, 128];
  var api = null;       // the wasm session's functions
  var fs = null;        // its in-memory file system
  var viz = null;       // Graphviz
  var viewer = null;
  var view = null;      // the tree's pan and zoom
  var lines = [];       // the session's lines, as run
  var failed = [];      // per line: whether it reported an error
  var history = [];     // typed lines, for the up and down keys
  // The snapshots opened in this session, by their name in the in-memory
  // file system (a `restore NAME` line reads it), each as its field of the
  // address, made once: each name is given once and never rewritten, since
  // showing a part runs the lines again.
  // No prototype, so that a name such as __proto__ is a name like any other.
  var snapshots = Object.create(null);
  var historyAt = 0;

  // The demo sessions, each a link's script, small enough to step through:
  // order 1 and 2 make the deepest trees of a few keys.
  var kDemos = {
    split: ['# A leaf of order 2 holds at most 4 keys: the fifth splits it.',
            'order 2', 'insert 10 20 30 40', 'insert 50', 'insert 60 70 80'],
    growth: ['# The fifth key splits a leaf, then its parent, then the root',
             '# grows a level.', 'order 1', 'insert 1 2 3 4', 'insert 5'],
    borrow: ['# A leaf left one key short borrows from a sibling that has',
             '# one to spare: the right one first here, then the left.',
             'order 2', 'insert 10 20 30 40 50', 'delete 10',
             'insert 5 8', 'delete 40 50'],
    merge: ['# A leaf left short whose sibling has none to spare merges, and',
            '# its parent, left short in turn, merges too.',
            'order 1', 'insert 1 2 3 4 5 6 7', 'delete 7 6'],
    shrink: ['# Merges climb from the leaf to the root, which, left with one',
             '# child, hands it its place: the tree is a level shorter.',
             'order 1',
             'insert 1 2 3 4 5 6 7 8 9', 'delete 9 8'],
    search: ['# A find that hits, one that misses, and a range across leaves.',
             'order 1', 'insert 1 2 3 4 5 6 7 8 9 10 11 12', 'find 6',
             'find 100', 'range 3 9'],
  };

  // The message line says one thing about the last action; the next action
  // clears it.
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
    var k = order;
    byId('order-note').textContent = 'Order ' + k + ': every node but the root ' +
        'holds ' + k + ' to ' + 2 * k + ' keys, and an inner node up to ' +
        (2 * k + 1) + ' children (one more than its keys); the root may hold ' +
        'fewer.';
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

  function draw(step, part) {
    var started = performance.now();
    api.view(step, part);
    var event = api.event();
    byId('caption').textContent = 'step ' + step + ': ' + api.caption();
    byId('answer').textContent = api.answer();
    var visited = api.visited();
    byId('visited').textContent =
        visited > 0 ? 'nodes visited: ' + visited : '';
    byId('stats').textContent = api.stats();
    var tree = byId('tree');
    tree.dataset.event = event;
    var dot = api.dot();
    tree.classList.toggle('outlined', !dot);
    if (dot) {
      var shortened = {};
      var svg = viz.renderSVGElement(shortenLeaves(dot, shortened));
      tree.replaceChildren(svg);
      var title = 'B+ tree, step ' + step + ', part ' + (part + 1) + ' of ' +
          api.parts(step) + ': ' + event;
      TreeViewer.describe(svg, title, api.description() || api.caption());
      showKeysOf(svg, shortened);
      view.attach(svg);
      view.follow(TreeViewer.focusOf(svg));
    } else {
      var note = document.createElement('p');
      note.className = 'note';
      note.textContent = 'The tree has ' + api.nodes() +
          ' nodes, too many to draw: its outline instead.';
      var outline = document.createElement('pre');
      outline.className = 'outline';
      outline.textContent = api.outline();
      tree.replaceChildren(note, outline);
      view.attach(null);
    }
    keepInAddress();
    var took = performance.now() - started;
    document.body.dataset.drawMs = took.toFixed(1);
    document.body.dataset.nodes = String(api.nodes());
    console.log('draw: step ' + step + ' part ' + part + ', ' + api.nodes() +
                ' nodes, ' + took.toFixed(1) + ' ms');
  }

  // A leaf of more keys than this is drawn shortened, "1 … 75, 75 keys":
  // whole it would be wider than the view, and its keys show on hover or
  // focus instead.
  var kLeafKeysShown = 16;

  // Rewrites the labels of dot's long leaves (a leaf's label is its keys
  // between bars, with no ports) and records each one's keys in shortened,
  // by node name.
  function shortenLeaves(dot, shortened) {
    return dot.replace(/^(  (n\d+) \[label=")([^"<]*)"/gm,
                       function (whole, start, name, label) {
      var keys = label.split('|');
      if (keys.length <= kLeafKeysShown) return whole;
      shortened[name] = keys;
      var text = keys[0] + ' \u2026 ' + keys[keys.length - 1] + ', ' +
          keys.length + ' keys';
      // Graphviz's guess of this text's width falls short of the browser's
      // monospace (0.6 em a character at 14 points): the box says how wide.
      var inches = (text.length * 0.6 * 14 + 16) / 72;
      return start + text + '", width=' + inches.toFixed(2);
    });
  }

  // Gives each shortened leaf of svg its keys: as its hover title and
  // accessible name, and in #node-keys while it has focus or the pointer.
  function showKeysOf(svg, shortened) {
    var shown = byId('node-keys');
    shown.textContent = '';
    Array.prototype.forEach.call(svg.querySelectorAll('g.node'), function (g) {
      var name = g.querySelector('title');
      var keys = name && shortened[name.textContent];
      if (!keys) return;
      var text = 'leaf of ' + keys.length + ' keys: ' + keys.join(' ');
      g.classList.add('shortened');
      g.setAttribute('tabindex', '0');
      g.setAttribute('aria-label', text + g.getAttribute('aria-label')
          .replace(/^node [^:]*/, ''));
      name.textContent = text;  // the browser's hover tip
      var show = function () { shown.textContent = text; };
      g.addEventListener('focus', show);
      g.addEventListener('mouseenter', show);
    });
  }

  // Runs list as the session's next lines and shows the newest tree,
  // whichever step was shown while they were typed.
  function runAndShow(list) {
    message('');
    var going = runLines(list);
    viewer.last();
    return going;
  }

  // ---- the fragment: #script= and the script's lines, joined with \n and
  // encoded (so that they hold no '&'), then &step=K&part=P, the part shown
  // (P from 1) ---------------------------------------------------------------
  function fromFragment() {
    var hash = window.location.hash;
    if (hash === '' || hash === '#') return null;
    if (hash.indexOf('#script=') !== 0) {
      appendTranscript('<page>: fragment ignored: it does not start with #script=\n');
      return null;
    }
    var fields = hash.slice('#script='.length).split('&');
    var shown = { step: null, part: null, snapshots: Object.create(null) };
    try {
      fields.slice(1).forEach(function (field) {
        var match = /^(step|part)=(\d+)$/.exec(field);
        if (match) shown[match[1]] = Number(match[2]);
        match = /^snapshot=([^:]+):(.*)$/.exec(decodeURIComponent(field));
        if (match) shown.snapshots[match[1]] = fromBase64(match[2]);
      });
      shown.script = decodeURIComponent(fields[0]);
    } catch (error) {
      appendTranscript('<page>: fragment ignored: ' + error.message + '\n');
      return null;
    }
    return shown;
  }

  // ---- snapshots: the bytes of each opened one ride in the address as
  // &snapshot=NAME:BASE64, so that its `restore NAME` line replays the same
  // tree (a bulk-loaded tree cannot be rebuilt from insertions). A large one
  // makes the address too long, and keepInAddress says so. ----------------
  function toBase64(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  function fromBase64(text) {
    var binary = atob(text);
    var bytes = new Uint8Array(binary.length);
    for (var i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  function forgetSnapshots() {
    Object.keys(snapshots).forEach(function (name) { fs.unlink('/' + name); });
    snapshots = Object.create(null);
  }

  function keepSnapshot(name, bytes) {
    fs.writeFile('/' + name, bytes);
    snapshots[name] = '&snapshot=' + encodeURIComponent(name + ':' + toBase64(bytes));
  }

  // A name for an opened file that one word of a line holds, that no file
  // of this session has and that no line so far names (a `restore` of it
  // that failed must fail again when the lines are run again): letters,
  // digits and ". _ -" of its own name.
  function snapshotName(fileName) {
    var base = fileName.replace(/[^A-Za-z0-9._-]/g, '_') || 'tree.snapshot';
    var named = new Set();
    lines.forEach(function (line) {
      line.split(/\s+/).forEach(function (word) { named.add(word); });
    });
    var name = base;
    for (var n = 2; fs.analyzePath('/' + name).exists || named.has(name); ++n) {
      name = n + '-' + base;
    }
    return name;
  }

  function startSession() {
    api.reset();
    forgetSnapshots();
    lines = [];
    failed = [];
    message('');
    byId('transcript').textContent = '';
    view.reset();  // a new session is seen at its natural size first
    var shown = fromFragment();
    if (shown !== null) {
      Object.keys(shown.snapshots).forEach(function (name) {
        if (/^[A-Za-z0-9._-]+$/.test(name) && !fs.analyzePath('/' + name).exists) {
          keepSnapshot(name, shown.snapshots[name]);
        }
      });
      runLines(shown.script.split('\n'));
    }
    showLines();
    showOrder();
    if (shown === null || shown.step === null) return viewer.last();
    return viewer.show(shown.step, shown.part === null ? -1 : shown.part - 1);
  }

  // The address of the session as it is, at the part shown.
  function link() {
    var address = window.location.href.split('#')[0] + '#script=' +
        encodeURIComponent(lines.join('\n'));
    Object.keys(snapshots).forEach(function (name) { address += snapshots[name]; });
    if (viewer) {
      address += '&step=' + viewer.current() + '&part=' + (viewer.part() + 1);
    }
    return address;
  }

  // Browsers refuse addresses of more than about 2 MB: past this, the
  // address keeps the last session that fitted, and the page says so.
  var kAddressLimit = 1 << 20;
  function keepInAddress() {
    var address = link();
    if (address.length > kAddressLimit) {
      var said = 'The session is too long for the address: "download ' +
          'script" keeps it.';
      var shown = byId('message').textContent;
      if (shown.indexOf(said) < 0) message((shown ? shown + ' ' : '') + said);
      return;
    }
    if (address !== window.location.href) {
      window.history.replaceState(null, '', address);
    }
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

  function save(blob, name) {
    var anchor = document.createElement('a');
    anchor.href = URL.createObjectURL(blob);
    anchor.download = name;
    document.body.appendChild(anchor);
    anchor.click();
    anchor.remove();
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
      runAndShow([comment, 'insert ' + randomKeys(count, seed).join(' ')]);
    };
    byId('open').onchange = function () {
      var file = byId('open').files[0];
      if (!file) return;
      file.text().then(function (text) {
        var list = text.split('\n');
        if (list.length > 0 && list[list.length - 1] === '') list.pop();
        var before = api.steps();
        runAndShow(list);
        message('Opened ' + file.name + ': ' + list.length + ' lines, ' +
                (api.steps() - before) + ' steps.');
        byId('open').value = '';
      });
    };
    byId('open-snapshot').onchange = function () {
      var file = byId('open-snapshot').files[0];
      if (!file) return;
      file.arrayBuffer().then(function (buffer) {
        var name = snapshotName(file.name);
        keepSnapshot(name, new Uint8Array(buffer));
        var before = api.steps();
        runAndShow(['restore ' + name]);
        message(failed[failed.length - 1] ?
            'Opened ' + file.name + ': refused, the tree is as it was.' :
            'Opened ' + file.name + ' as ' + name + ': its tree is step ' +
            before + '.');
        byId('open-snapshot').value = '';
      });
    };
    byId('download-snapshot').onclick = function () {
      var path = '/tmp/tree.snapshot';
      var why = api.snapshot(path);
      if (why) {
        message('No snapshot: ' + why);
        return;
      }
      var bytes = fs.readFile(path);
      fs.unlink(path);
      save(new Blob([bytes], { type: 'application/octet-stream' }),
           'tree.snapshot');
      message('Downloaded tree.snapshot: the tree of the newest step.');
    };
    byId('download').onclick = function () {
      save(new Blob([downloadText()], { type: 'text/plain' }), 'session.explore');
    };
    byId('copy-link').onclick = function () {
      var url = link();
      keepInAddress();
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
        message('');
        if (line.trim() !== '') history.push(line);
        historyAt = history.length;
        var going = runLines([line]);
        if (!going) message('quit ends a script; here the session goes on.');
        viewer.last();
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
    // A demo is a link: the address changes, and the session with it.
    Array.prototype.forEach.call(document.querySelectorAll('[data-demo]'),
        function (button) {
          button.onclick = function () {
            window.location.hash = 'script=' +
                encodeURIComponent(kDemos[button.dataset.demo].join('\n'));
          };
        });
    byId('zoom-in').onclick = function () { view.zoom(1.25); };
    byId('zoom-out').onclick = function () { view.zoom(0.8); };
    byId('zoom-reset').onclick = function () { view.zoom(1 / view.scale()); };
    byId('fit').onclick = function () { view.fit(); };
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
      order: number('playground_order'),
      steps: number('playground_steps'),
      parts: number('playground_parts', ['number']),
      view: module.cwrap('playground_view', null, ['number', 'number']),
      event: text('playground_event'),
      caption: text('playground_caption'),
      answer: text('playground_answer'),
      visited: number('playground_visited'),
      description: text('playground_description'),
      stats: text('playground_stats'),
      dot: text('playground_dot'),
      outline: text('playground_outline'),
      nodes: number('playground_nodes'),
      help: text('playground_help'),
      snapshot: text('playground_snapshot', ['string']),
    };
    fs = module.FS;
    view = TreeViewer.panZoom(byId('tree'));
    viewer = TreeViewer.create({ count: api.steps, parts: api.parts, draw: draw });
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
