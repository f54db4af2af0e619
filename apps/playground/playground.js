// The playground page: one explorer session in WebAssembly (explorer.js),
// drawn by Graphviz in WebAssembly (viz-global.js), stepped by viewer.js and
// played part by part, moved from part to part by motion.js, a large tree
// seen through focus.js, the pseudocode and the questions by lesson.js.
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
  var stepsOfLine = [];  // per line: the steps before it ran
  var lastWritten = [];  // what each line of the last run wrote
  var scene = null;      // the scene of the part drawn, or null
  var drawn = null;      // {step, part} of the picture on screen
  var opened = new Set();  // folded subtrees opened in the focus view
  var whole = false;     // the whole tree drawn, however large
  var moving = [];       // the animations of the picture on screen
  // A tree of more nodes than this is seen through the focus view.
  var kFocusAbove = 120;

  // The demo sessions, each a link's script, small enough to step through:
  // order 1 and 2 make the deepest trees of a few keys. Each opens at the
  // first step that shows what it is named for (kDemoOpens) and plays it.
  var kDemoOpens = { split: 'leaf-split', growth: 'inner-split', borrow: 'borrow',
                     merge: 'merge', shrink: 'shrink', search: 'found' };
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

  // The predict mode's exercises: a session, and the kind of part that it
  // opens at and asks about.
  var kExercises = [
    { name: 'a search, node by node', open: 'found',
      lines: ['# Which child does each node send the search to?', 'order 1',
              'insert 10 20 30 40 50 60 70 80 90', 'find 70'] },
    { name: 'splits', open: '10',
      lines: ['# Where does 90 go, which key goes up, and which node overflows next?',
              'order 1', 'insert 10 20 30 40 50 60 70 80', 'insert 90'] },
    { name: 'borrow or merge', open: 'merge',
      lines: ['# Borrow or merge, and from which side?', 'order 2',
              'insert 10 20 30 40 50 60 70 80', 'delete 10', 'delete 20 30'] },
  ];

  function scriptFragment(list) {
    return '#script=' + encodeURIComponent(list.join('\n'));
  }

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
      stepsOfLine.push(api.steps());
      written.push(api.run(list[i]));
      var status = api.status();
      lines.push(list[i]);
      failed.push(status === 1);
      going = status !== 2;
    }
    appendTranscript(written.join(''));
    lastWritten = written;
    showLines();
    showOrder();
    showNarration();
    return going;
  }

  // The error of the line just typed, beside the command box (an alert, so
  // that a screen reader says it); a line that ran clears it.
  function showCommandError() {
    var shown = failed.length > 0 && failed[failed.length - 1] ?
        lastWritten[lastWritten.length - 1].replace(/\n$/, '') : '';
    byId('command-error').textContent = shown;
  }

  // The script's opening comments are its narration, shown beside the tree.
  function showNarration() {
    var said = [];
    for (var i = 0; i < lines.length && /^\s*#/.test(lines[i]); ++i) {
      said.push(lines[i].replace(/^\s*#\s?/, ''));
    }
    byId('narration').hidden = said.length === 0;
    byId('narration-text').textContent = said.join('\n');
  }

  function readScene() {
    if (!api.scene) return null;
    var text = api.scene();
    if (!text) return null;
    try {
      return JSON.parse(text);
    } catch (error) {
      console.log('scene: ' + error.message);
      return null;
    }
  }

  // Whether (step, part) comes right after or right before the part drawn:
  // only such a change moves on screen, a jump is drawn at once.
  function adjacent(step, part) {
    if (!drawn) return false;
    var count = function (k) { return api.parts(k); };
    var after = function (k, p) {
      return p + 1 < count(k) ? [k, p + 1] : [k + 1, 0];
    };
    var next = after(drawn.step, drawn.part);
    var back = after(step, part);
    return (next[0] === step && next[1] === part) ||
        (back[0] === drawn.step && back[1] === drawn.part);
  }

  function draw(step, part) {
    var started = performance.now();
    var before = scene;
    finishMoving();
    api.view(step, part);
    var event = api.event();
    var now = readScene();
    var tree = byId('tree');
    if (asking(step, part, before, now)) return;
    if (predicting) {
      predicting = null;  // moved on without answering
      byId('quiz').hidden = true;
      delete tree.dataset.asking;
    }
    var moveFrom = adjacent(step, part) && !tree.classList.contains('outlined') ?
        TreeMotion.capture(tree.querySelector('svg')) : null;
    scene = now;
    drawn = { step: step, part: part };
    byId('caption').textContent = 'step ' + step + ': ' + api.caption();
    byId('answer').textContent = api.answer();
    var visited = api.visited();
    byId('visited').textContent =
        visited > 0 ? 'nodes visited: ' + visited : '';
    byId('stats').textContent = api.stats();
    tree.dataset.event = event;
    TreeLesson.mark(byId('programs'), event, api.line());
    var nodes = api.nodes();
    var dot = api.dot();
    var focus = scene !== null && !whole && (nodes > kFocusAbove || !dot);
    byId('whole').hidden = !(scene !== null && dot && nodes > kFocusAbove);
    byId('whole').setAttribute('aria-pressed', String(whole));
    var folded = null;
    if (focus) {
      folded = TreeFocus.dot(scene, opened);
      dot = folded.dot;
    }
    tree.dataset.view = focus ? 'focus' : dot ? 'whole' : 'outline';
    tree.classList.toggle('outlined', !dot);
    if (dot) {
      var shortened = {};
      var svg = viz.renderSVGElement(shortenLeaves(dot, shortened));
      tree.replaceChildren(svg);
      var title = 'B+ tree, step ' + step + ', part ' + (part + 1) + ' of ' +
          api.parts(step) + ': ' + event;
      TreeViewer.describe(svg, title, api.description() || api.caption());
      showKeysOf(svg, shortened);
      markKeys(svg, scene);
      if (folded) openable(svg, step, part);
      view.attach(svg);
      view.follow(TreeViewer.focusOf(svg));
      moving = TreeMotion.play(moveFrom, svg, motionMs());
      showMoving();
    } else {
      var note = document.createElement('p');
      note.className = 'note';
      note.textContent = 'The tree has ' + nodes +
          ' nodes, too many to draw: its outline instead.';
      var outline = document.createElement('pre');
      outline.className = 'outline';
      outline.textContent = api.outline();
      tree.replaceChildren(note, outline);
      view.attach(null);
    }
    showOverview(folded);
    keepInAddress();
    var took = performance.now() - started;
    document.body.dataset.drawMs = took.toFixed(1);
    document.body.dataset.nodes = String(nodes);
    console.log('draw: step ' + step + ' part ' + part + ', ' + nodes +
                ' nodes, ' + took.toFixed(1) + ' ms');
    afterDraw(step, part);
  }

  // ---- motion ------------------------------------------------------------
  function finishMoving() {
    moving.forEach(function (a) { a.finish(); });
    moving = [];
    document.body.dataset.moving = 'false';
  }

  // data-moving is "true" while the picture moves, for the player and the
  // tests.
  function showMoving() {
    if (moving.length === 0) return;
    var these = moving;
    document.body.dataset.moving = 'true';
    TreeMotion.settled(these).then(function () {
      if (moving === these) {
        moving = [];
        document.body.dataset.moving = 'false';
      }
    });
  }

  // ---- the marks of single keys ------------------------------------------
  function nodeGroups(svg) {
    var groups = Object.create(null);
    Array.prototype.forEach.call(svg.querySelectorAll('g.node'), function (g) {
      var name = TreeMotion.nameOf(g);
      if (name) groups[name] = g;
    });
    return groups;
  }

  // A box behind each marked key's text, and the mark in the node's name.
  function markKeys(svg, shown) {
    if (!shown || !shown.keys) return;
    var groups = nodeGroups(svg);
    var words = { found: 'found', 'in-range': 'in range', placed: 'placed',
                  removed: 'removed', 'moved-up': 'moving up',
                  separator: 'separator changed' };
    var marked = shown.keys.slice();
    if (shown.separator && !marked.some(function (k) { return k.mark === 'separator'; })) {
      marked.push({ node: shown.separator.node, key: shown.separator.to, mark: 'separator' });
    }
    marked.forEach(function (k) {
      var g = groups['n' + k.node];
      if (!g) return;
      var text = Array.prototype.filter.call(g.querySelectorAll('text'), function (t) {
        return t.textContent.trim() === k.key;
      })[0];
      // The name carries the mark even where the key has no text of its
      // own (a shortened leaf).
      var label = g.getAttribute('aria-label') || '';
      g.setAttribute('aria-label', label + (label.indexOf(':') >= 0 ? ', ' : ': ') +
                     k.key + ' ' + (words[k.mark] || k.mark));
      if (!text) return;
      var box = text.getBBox();
      var rect = document.createElementNS('http://www.w3.org/2000/svg', 'rect');
      rect.setAttribute('x', box.x - 3);
      rect.setAttribute('y', box.y - 1);
      rect.setAttribute('width', box.width + 6);
      rect.setAttribute('height', box.height + 2);
      rect.setAttribute('rx', 3);
      rect.setAttribute('class', 'key-mark ' + k.mark);
      rect.dataset.key = k.key;
      text.parentNode.insertBefore(rect, text);
      text.classList.add('key-' + k.mark);
    });
  }

  // ---- the focus view ------------------------------------------------------
  // A folded box opens on a click, or Enter or Space while it has focus.
  function openable(svg, step, part) {
    Array.prototype.forEach.call(svg.querySelectorAll('g.node'), function (g) {
      var title = g.querySelector('title');
      var match = title && /^f(\d+)$/.exec(title.textContent);
      if (!match) return;
      g.classList.add('folded');
      g.setAttribute('tabindex', '0');
      g.setAttribute('role', 'button');
      var keys = g.querySelector('text') ? g.querySelector('text').textContent : '';
      g.setAttribute('aria-label', 'folded subtree from ' + keys + '; open it');
      var open = function () {
        opened.add(Number(match[1]));
        drawn = null;  // the same part, drawn anew: nothing to move from
        viewer.show(step, part);
      };
      g.addEventListener('click', open);
      g.addEventListener('keydown', function (event) {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          open();
        }
      });
    });
  }

  // Where the focus view stands in the tree: the tree in miniature, a strip
  // a level, the nodes drawn marked; and among the leaves, in words.
  function showOverview(folded) {
    var place = folded && TreeFocus.placeOf(scene, folded.leaves);
    byId('overview').hidden = !place;
    if (!place) return;
    var map = byId('overview-map');
    var levels = TreeFocus.miniature(scene, folded.shown);
    var height = 10 * levels.length;
    map.setAttribute('viewBox', '0 0 1000 ' + height);
    map.replaceChildren();
    levels.forEach(function (level, depth) {
      level.forEach(function (node) {
        var rect = document.createElementNS('http://www.w3.org/2000/svg', 'rect');
        rect.setAttribute('x', (1000 * node.start).toFixed(2));
        rect.setAttribute('y', 10 * depth + 1);
        rect.setAttribute('width', Math.max(1000 * node.width, 1.5).toFixed(2));
        rect.setAttribute('height', 8);
        if (node.shown) rect.setAttribute('class', 'shown');
        map.appendChild(rect);
      });
    });
    byId('overview-text').textContent = 'Focus view: the path to what this ' +
        'part changed, with its siblings; each dashed box is a folded subtree ' +
        '(click to open). Shown: leaves ' + (place.first + 1) + ' to ' +
        (place.last + 1) + ' of ' + place.count + ', keys ' +
        (place.keysBefore + 1) + ' to ' + (place.keysBefore + place.keysShown) +
        ' of ' + place.keys + '.';
  }

  // ---- playing -------------------------------------------------------------
  // Playing steps part by part: each part moves into place, stays a while,
  // and the next follows, up to the end of the session or of the steps that
  // a command or a demo made. While playing, the caption is no live region:
  // #announce says each step once, as it starts.
  var kSpeeds = [0.25, 0.5, 1, 2, 4, 8];
  var kPartMs = 1600;  // a part's time at speed 1: its motion, then its stay
  var playing = null;  // {until: {step, part} or null, timer}
  var announced = -1;  // the step last announced while playing

  function speed() { return Number(byId('speed').value) || 1; }
  function motionMs() { return Math.round(kPartMs * 0.45 / speed()); }

  function atEnd(step, part) {
    return step >= api.steps() - 1 && part >= api.parts(step) - 1;
  }

  // Plays from the part shown (from the start when that is the last), up
  // to until, else to the end; from, if given, is shown first.
  function play(until, from) {
    if (playing) clearTimeout(playing.timer);
    if (!from && !until && atEnd(viewer.current(), viewer.part())) from = [0, 0];
    playing = { until: until || null, timer: null, stepping: false };
    announced = -1;
    showPlaying(true);
    if (from) {
      playing.stepping = true;  // the draw of the first part is the player's
      return viewer.show(from[0], from[1]);
    }
    announce(viewer.current());
    schedule();
  }

  function pause() {
    if (!playing) return;
    clearTimeout(playing.timer);
    playing = null;
    showPlaying(false);
  }

  function showPlaying(on) {
    var button = byId('play');
    button.textContent = on ? 'pause' : 'play';
    button.setAttribute('aria-pressed', String(on));
    byId('caption').setAttribute('aria-live', on ? 'off' : 'polite');
    document.body.dataset.playing = String(on);
  }

  function announce(step) {
    if (!playing || step === announced) return;
    announced = step;
    byId('announce').textContent = byId('caption').textContent;
  }

  // The next part, once the one shown has moved into place and stayed.
  function schedule() {
    if (!playing) return;
    clearTimeout(playing.timer);
    var these = moving;
    var stay = kPartMs / speed() - motionMs();
    TreeMotion.settled(these).then(function () {
      if (!playing) return;
      playing.timer = setTimeout(advance, these.length > 0 ? stay : kPartMs / speed());
    });
  }

  function advance() {
    if (!playing) return;
    var step = viewer.current(), part = viewer.part();
    var until = playing.until;
    if (atEnd(step, part) ||
        (until && (step > until.step || (step === until.step && part >= until.part)))) {
      pause();
      return;
    }
    playing.stepping = true;
    if (part + 1 < api.parts(step)) viewer.show(step, part + 1);
    else viewer.show(step + 1, 0);
  }

  // After each draw: a draw that the player did not ask for (a key, a
  // button, the slider) stops it; one that it asked for is announced and
  // followed by the next.
  function afterDraw(step) {
    if (!playing) return;
    if (!playing.stepping) {
      pause();
      return;
    }
    playing.stepping = false;
    announce(step);
    schedule();
  }

  // Plays the steps from first to last (the session's last if not given),
  // from first's first part.
  function playFrom(first, last) {
    if (last === undefined) last = api.steps() - 1;
    if (first > last) return viewer.last();
    return play({ step: last, part: api.parts(last) - 1 }, [first, 0]);
  }

  // ---- predict, then see ------------------------------------------------
  var predicting = null;   // {step, part, question, resume} while asking
  var answered = new Set();  // "step part" of each question answered
  var score = { right: 0, asked: 0 };

  // Stops before a part that asks something, the part before it still on
  // screen; true when it asked. Only a move forward by one part asks.
  function asking(step, part, before, now) {
    if (!byId('predict').checked || answered.has(step + ' ' + part) || !drawn) {
      return false;
    }
    var count = api.parts(drawn.step);
    var next = drawn.part + 1 < count ? [drawn.step, drawn.part + 1] : [drawn.step + 1, 0];
    if (next[0] !== step || next[1] !== part) return false;
    var question = TreeLesson.question(before, now);
    if (!question) return false;
    var resume = playing ? playing.until || false : null;
    if (playing) pause();
    predicting = { step: step, part: part, question: question, resume: resume };
    byId('question').textContent = 'Predict part ' + (part + 1) + ' of step ' + step +
        ': ' + question.text;
    var choices = byId('choices');
    choices.replaceChildren();
    question.choices.forEach(function (choice) {
      var button = document.createElement('button');
      button.textContent = choice.label;
      button.dataset.value = choice.value;
      button.onclick = function () { answer(choice.value); };
      choices.appendChild(button);
    });
    byId('verdict').textContent = '';
    byId('quiz').hidden = false;
    byId('tree').dataset.asking = 'true';
    byId('caption').textContent = 'step ' + step + ', before part ' + (part + 1) +
        ': what comes next?';
    var first = choices.querySelector('button');
    if (first) first.focus();
    return true;
  }

  function answer(value) {
    var asked = predicting;
    if (!asked) return;
    predicting = null;
    answered.add(asked.step + ' ' + asked.part);
    var right = value === asked.question.answer;
    score.asked += 1;
    if (right) score.right += 1;
    var verdict = byId('verdict');
    var chosen = asked.question.choices.filter(function (c) {
      return c.value === asked.question.answer;
    })[0];
    verdict.textContent = (right ? 'Right: ' : 'Not quite: the answer is ' +
        (chosen ? chosen.label : asked.question.answer) + ': ') + asked.question.why + '.';
    verdict.className = right ? 'right' : 'wrong';
    byId('score').textContent = 'This session: ' + score.right + ' right of ' +
        score.asked + ' asked.';
    byId('quiz').hidden = true;
    delete byId('tree').dataset.asking;
    if (asked.resume !== null) return play(asked.resume || null, [asked.step, asked.part]);
    return viewer.show(asked.step, asked.part);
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
      return start + text + '", width=' + TreeFocus.inches(text);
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
      g.dataset.node = name.textContent;  // the name, for TreeMotion.nameOf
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
  // (P from 1), or &open=EVENT, which plays the first step that has a part
  // of that kind (a demo's link), or &open=K, which plays step K; with
  // &predict=1, which turns the predict mode on, either plays on to the
  // session's end (an exercise) -------------------------------------------
  function fromFragment() {
    var hash = window.location.hash;
    if (hash === '' || hash === '#') return null;
    if (hash.indexOf('#script=') !== 0) {
      appendTranscript('<page>: fragment ignored: it does not start with #script=\n');
      return null;
    }
    var fields = hash.slice('#script='.length).split('&');
    var shown = { step: null, part: null, open: null, predict: false,
                  snapshots: Object.create(null) };
    try {
      fields.slice(1).forEach(function (field) {
        var match = /^(step|part)=(\d+)$/.exec(field);
        if (match) shown[match[1]] = Number(match[2]);
        match = /^open=([a-z-]+|\d+)$/.exec(field);
        if (match) shown.open = match[1];
        if (field === 'predict=1') shown.predict = true;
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
    stepsOfLine = [];
    scene = null;
    drawn = null;
    opened = new Set();
    pause();
    message('');
    byId('command-error').textContent = '';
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
    showNarration();
    if (shown !== null && shown.predict) byId('predict').checked = true;
    if (shown !== null && shown.open !== null && shown.step === null) {
      var about = /^\d+$/.test(shown.open) ?
          Math.min(Number(shown.open), api.steps() - 1) : firstStepOf(shown.open);
      // A demo plays its step; an exercise goes on to the session's end.
      if (about !== null) return playFrom(about, shown.predict ? undefined : about);
    }
    if (shown === null || shown.step === null) return viewer.last();
    return viewer.show(shown.step, shown.part === null ? -1 : shown.part - 1);
  }

  // The first step that has a part of event's kind, or null; it looks at
  // the parts of a session of a few hundred parts at most, as a demo's.
  function firstStepOf(event) {
    var looked = 0;
    for (var k = 1; k < api.steps() && looked < 2000; ++k) {
      for (var p = 0; p < api.parts(k); ++p, ++looked) {
        api.view(k, p);
        if (api.event() === event) return k;
      }
    }
    return null;
  }

  // The address of the session as it is, at the part shown.
  function link() {
    var address = window.location.href.split('#')[0] + '#script=' +
        encodeURIComponent(lines.join('\n'));
    Object.keys(snapshots).forEach(function (name) { address += snapshots[name]; });
    if (viewer) {
      address += '&step=' + viewer.current() + '&part=' + (viewer.part() + 1);
    }
    if (byId('predict').checked) address += '&predict=1';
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

  // The zoom buttons keep the view's centre in place; a tree that fits the
  // view's height stays at its top, so that zooming in never pushes its root
  // out above the view.
  function zoomBy(factor) {
    view.zoom(factor);
    var svg = byId('tree').querySelector('svg');
    if (!svg) return;
    var box = svg.getBoundingClientRect(), frame = byId('tree').getBoundingClientRect();
    if (box.height <= frame.height && box.top < frame.top) {
      view.follow([svg.querySelector('g.node')]);
    }
  }

  function setUpPlayer() {
    var select = byId('speed');
    kSpeeds.forEach(function (value) {
      var option = document.createElement('option');
      option.value = String(value);
      option.textContent = value + '\u00d7';
      option.selected = value === 1;
      select.appendChild(option);
    });
    var toggle = function () {
      if (playing) pause();
      else play(null);
    };
    byId('play').onclick = toggle;
    var faster = function (by) {
      var at = kSpeeds.indexOf(speed()) + by;
      select.value = String(kSpeeds[Math.max(0, Math.min(kSpeeds.length - 1, at))]);
    };
    document.addEventListener('keydown', function (event) {
      var target = event.target;
      if (event.ctrlKey || event.metaKey || event.altKey || target.tagName === 'SELECT' ||
          (target.tagName === 'INPUT' && target.type !== 'checkbox' && target.type !== 'range')) {
        return;
      }
      if (event.key === 'p' || event.key === 'P') toggle();
      else if (event.key === '[') faster(-1);
      else if (event.key === ']') faster(1);
      else return;
      event.preventDefault();
    });
  }

  function setUpLesson() {
    TreeLesson.programs(byId('programs'));
    byId('predict').onchange = function () {
      if (!byId('predict').checked && predicting) {
        var asked = predicting;
        predicting = null;
        byId('quiz').hidden = true;
        viewer.show(asked.step, asked.part);
      }
      keepInAddress();
    };
    var list = byId('exercises');
    kExercises.forEach(function (exercise, i) {
      var link = document.createElement('a');
      link.href = scriptFragment(exercise.lines) + '&open=' + exercise.open + '&predict=1';
      link.textContent = exercise.name;
      if (i > 0) list.appendChild(document.createTextNode(', '));
      list.appendChild(link);
    });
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
      }).catch(function (error) {
        message('Could not read ' + file.name + ': ' + error.message);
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
      }).catch(function (error) {
        message('Could not read ' + file.name + ': ' + error.message);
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
        var first = api.steps();
        var going = runLines([line]);
        if (!going) message('quit ends a script; here the session goes on.');
        showCommandError();
        playFrom(first);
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
            var name = button.dataset.demo;
            window.location.hash = scriptFragment(kDemos[name]).slice(1) +
                '&open=' + kDemoOpens[name];
          };
        });
    byId('zoom-in').onclick = function () { zoomBy(1.25); };
    byId('zoom-out').onclick = function () { zoomBy(0.8); };
    byId('whole').onclick = function () {
      whole = !whole;
      drawn = null;
      viewer.show(viewer.current(), viewer.part());
    };
    setUpPlayer();
    setUpLesson();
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
      line: text('playground_line'),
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
    // The scene of a part, where the glue has it.
    if (module._playground_scene) api.scene = text('playground_scene');
    fs = module.FS;
    view = TreeViewer.panZoom(byId('tree'));
    viewer = TreeViewer.create({ count: api.steps, parts: api.parts, draw: draw });
    setUp();
    // Test hooks: the session's lines, the download's text, the scene of
    // the part shown.
    window.playground = { lines: function () { return lines.slice(); },
                          downloadText: downloadText, link: link,
                          scene: function () { return api.scene ? api.scene() : ''; } };
    return startSession();
  }).catch(function (error) {
    message('The playground could not start: ' + error);
    document.body.dataset.ready = 'error';
  });
})();
