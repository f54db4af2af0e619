// What the playground teaches beside the picture: the pseudocode of search,
// insertion and deletion with the line that a part runs marked, and the
// questions of the predict mode, each asked before the part that answers it.
// Both read only what the index reported for the part (its event kind, its
// scene): no line here runs a second B+ tree.
//
//   TreeLesson.programs(container)       draws the pseudocode, once
//   TreeLesson.mark(container, event, line) marks the line of the part's
//       event kind, in the program of the step's line
//   TreeLesson.question(before, scene)   -> {text, choices: [{label, value}],
//       answer, why} for the part whose scene is given, asked over the
//       scene before it; null for a part that asks nothing
(function () {
  'use strict';

  // Each program's lines, and the event kinds that each line runs. A
  // descent's parts are the search's loop in every program.
  var kPrograms = [
    { name: 'search', title: 'search(key), range(low, high)', lines: [
      ['node \u2190 root', []],
      ['while node is inner: take the child i with keys[i-1] \u2264 key < keys[i]',
       ['descend']],
      ['if the leaf holds key: return its value', ['found']],
      ['else: key is not stored', ['not-found']],
      ['range: read each leaf from low\'s on, its keys in [low, high], until a key > high',
       ['range']],
    ] },
    { name: 'insertion', title: 'insert(key, value)', lines: [
      ['leaf \u2190 search(key)', ['descend']],
      ['if leaf holds key: replace its value; done', ['replace']],
      ['put key into leaf, in order', ['place']],
      ['if leaf holds more than 2k keys: split it; copy the right half\'s first key up',
       ['leaf-split']],
      ['while a parent holds more than 2k keys: split it; move its middle key up',
       ['inner-split']],
      ['if the root split: a new root over the two halves; one level taller',
       ['grow']],
    ] },
    { name: 'deletion', title: 'delete(key)', lines: [
      ['leaf \u2190 search(key)', ['descend']],
      ['if leaf lacks key: done', []],
      ['remove key from leaf', ['remove']],
      ['while a node holds fewer than k keys: if a sibling has more than k, borrow one; mend the separator',
       ['borrow']],
      ['  else merge with the sibling; the separator leaves the parent', ['merge']],
      ['if the root is inner with one child: that child is the root; one level shorter',
       ['shrink']],
    ] },
    { name: 'tree', title: 'the tree as a whole', lines: [
      ['start: an empty tree of order k', ['start']],
      ['order k: a new empty tree of order k', ['order']],
      ['clear: every key removed; an empty tree', ['clear']],
      ['restore: the tree bulk-loaded from a snapshot\'s sorted keys', ['fill']],
      ['a line that is refused changes nothing', ['error']],
    ] },
  ];

  function programs(container) {
    kPrograms.forEach(function (program) {
      var name = document.createElement('p');
      name.className = 'program-name';
      name.dataset.program = program.name;
      name.textContent = program.title;
      var list = document.createElement('ol');
      list.dataset.program = program.name;
      program.lines.forEach(function (line) {
        var item = document.createElement('li');
        item.textContent = line[0];
        item.dataset.events = line[1].join(' ');
        list.appendChild(item);
      });
      container.appendChild(name);
      container.appendChild(list);
    });
  }

  // The program a step runs, from its line's command: a descent is the
  // search of the command that made it.
  function programOf(event, line) {
    var command = (line || '').trim().split(/\s+/)[0];
    if (event === 'descend' || event === 'not-found') {
      if (command === 'insert' || command === 'set') return 'insertion';
      if (command === 'delete') return 'deletion';
      return 'search';
    }
    for (var i = 0; i < kPrograms.length; ++i) {
      var lines = kPrograms[i].lines;
      for (var j = 0; j < lines.length; ++j) {
        if (lines[j][1].indexOf(event) >= 0) return kPrograms[i].name;
      }
    }
    return null;
  }

  // Shows the program of the part alone, its line marked.
  function mark(container, event, line) {
    var program = programOf(event, line) || 'tree';
    Array.prototype.forEach.call(container.querySelectorAll('[data-program]'), function (e) {
      e.hidden = e.dataset.program !== program;
    });
    Array.prototype.forEach.call(container.querySelectorAll('li'), function (item) {
      var current = item.parentNode.dataset.program === program &&
          item.dataset.events.split(' ').indexOf(event) >= 0;
      item.classList.toggle('current', current);
      if (current) item.setAttribute('aria-current', 'step');
      else item.removeAttribute('aria-current');
    });
  }

  function nodeName(scene, id) {
    var node = scene && scene.nodes[id];
    if (!node) return 'node ' + id;
    var kind = Number(id) === Number(scene.root) ? 'the root' :
        node.leaf ? 'leaf' : 'inner node';
    return kind + ' [' + node.keys.join(' ') + ']';
  }

  function question(before, scene) {
    if (!scene || !before) return null;
    var event = scene.event;
    if (event === 'descend' && scene.comparison &&
        scene.nodes[scene.comparison.node] &&
        !scene.nodes[scene.comparison.node].leaf) {
      var node = scene.nodes[scene.comparison.node];
      var choices = node.children.map(function (child, i) {
        var low = i > 0 ? node.keys[i - 1] + ' \u2264 ' : '';
        var high = i < node.keys.length ? ' < ' + node.keys[i] : '';
        return { label: 'child ' + i + ' (' + low + 'key' + high + ')', value: String(i) };
      });
      return { text: 'In ' + nodeName(scene, scene.comparison.node) + ', which child does the ' +
                   'search for ' + scene.comparison.key + ' take?',
               choices: choices, answer: String(scene.comparison.child),
               why: scene.comparison.text };
    }
    if ((event === 'leaf-split' || event === 'inner-split') && scene.moved_up) {
      // The node that overflows as the part before shows it, whole.
      var full = before.nodes[scene.subject] || scene.nodes[scene.subject];
      if (event === 'inner-split') {
        var inner = Object.keys(before.nodes).filter(function (id) {
          return !before.nodes[id].leaf;
        });
        if (inner.length > 1) {
          return { text: 'Which node overflows now?',
                   choices: inner.map(function (id) {
                     return { label: nodeName(before, id), value: String(id) };
                   }),
                   answer: String(scene.subject),
                   why: nodeName(before, scene.subject) + ' holds ' +
                       full.keys.length + ' keys, more than the order allows, and ' +
                       scene.moved_up.key + ' moves up' };
        }
      }
      return { text: nodeName(before, scene.subject) + ' holds too many keys: which key goes up?',
               choices: full.keys.map(function (key) { return { label: key, value: key }; }),
               answer: scene.moved_up.key,
               why: event === 'leaf-split' ?
                   'a leaf split copies the right half\'s first key, ' + scene.moved_up.key +
                       ', up into the parent' :
                   'an inner split moves the middle key, ' + scene.moved_up.key +
                       ', up: it leaves the node' };
    }
    if ((event === 'borrow' || event === 'merge') && scene.side) {
      var options = [];
      ['borrow', 'merge'].forEach(function (kind) {
        ['left', 'right'].forEach(function (side) {
          options.push({ label: kind + (kind === 'borrow' ? ' from the ' : ' with the ') +
                             side + ' sibling',
                         value: kind + ' ' + side });
        });
      });
      var sibling = before.nodes[scene.sibling] || scene.nodes[scene.sibling];
      return { text: nodeName(before, scene.subject) + ' fell short: borrow or merge, and with ' +
                   'which sibling?',
               choices: options, answer: event + ' ' + scene.side,
               why: 'its ' + scene.side + ' sibling [' + (sibling ? sibling.keys.join(' ') : '') +
                   '] ' + (event === 'borrow' ? 'has a key to spare, so it lends one' :
                           'has none to spare, so the two merge') };
    }
    return null;
  }

  window.TreeLesson = { programs: programs, mark: mark, question: question };
})();
