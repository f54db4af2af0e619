// The focus view of a tree too large to read whole: the path from the root
// to each node the part is about, every child of a node on that path (the
// path's siblings: a leaf drawn, an inner node folded with its subtree into
// one box that says its first key and how many keys it holds). A folded box
// that is opened joins the path: its node is drawn, its children under it. The digraph has the look of the explorer's own (records, a port
// per child, the marks as classes), so that the same styles, motion and
// names serve it.
//
//   TreeFocus.about(scene) -> the ids the part is about
//   TreeFocus.dot(scene, opened) -> {dot, shown, leaves, keys}
//       opened: a Set of ids whose children are drawn too
//   TreeFocus.placeOf(scene, shown) -> where the shown leaves stand among
//       all: {first, last, count, keysBefore, keysShown, keys}
//   TreeFocus.miniature(scene, shown) -> the tree's levels in miniature
//   TreeFocus.inches(text) -> the width of a box that holds text
(function () {
  'use strict';

  function about(scene) {
    var ids = [];
    var add = function (id) {
      if (id !== null && id !== undefined && scene.nodes[id]) ids.push(Number(id));
    };
    var marks = scene.marks || {};
    ['changed', 'path', 'hit'].forEach(function (mark) {
      (marks[mark] || []).forEach(add);
    });
    (scene.keys || []).forEach(function (k) { add(k.node); });
    add(scene.subject);
    add(scene.sibling);
    if (scene.moved_up) { add(scene.moved_up.from); add(scene.moved_up.to); }
    if (scene.separator) add(scene.separator.node);
    if (scene.comparison) add(scene.comparison.node);
    if (ids.length === 0) add(scene.root);
    return ids;
  }

  // Each node's parent, and each subtree's count of keys (its leaves').
  function index(scene) {
    if (scene.index) return scene.index;
    var parent = Object.create(null);
    var keys = Object.create(null);
    var leaves = [];
    var first = Object.create(null);  // a subtree's first leaf, by rank
    var start = Object.create(null);  // the keys before a subtree's
    var before = 0;
    var count = function (id) {
      var node = scene.nodes[id];
      first[id] = leaves.length;
      start[id] = before;
      if (node.leaf) {
        leaves.push(Number(id));
        before += node.keys.length;
        return (keys[id] = node.keys.length);
      }
      var total = 0;
      node.children.forEach(function (child) {
        parent[child] = Number(id);
        total += count(child);
      });
      return (keys[id] = total);
    };
    if (scene.nodes[scene.root]) count(scene.root);
    scene.index = { parent: parent, keys: keys, leaves: leaves, first: first, start: start };
    return scene.index;
  }

  // Graphviz's guess of a monospace text's width falls short of the
  // browser's (0.6 em a character at 14 points): a box of text says how wide
  // it is, in inches.
  function inches(text) {
    return ((text.length * 0.6 * 14 + 16) / 72).toFixed(2);
  }

  // The label of a node as the explorer's digraph writes it: an inner node
  // a port before each key and after the last, a leaf its keys.
  function label(node) {
    if (node.leaf) return node.keys.join('|');
    var fields = ['<p0>'];
    node.keys.forEach(function (key, i) { fields.push(key, '<p' + (i + 1) + '>'); });
    return fields.join('|');
  }

  function dot(scene, opened) {
    var info = index(scene);
    var expanded = new Set();
    about(scene).forEach(function (id) {
      for (var at = id; at !== undefined; at = info.parent[at]) expanded.add(at);
    });
    opened.forEach(function (id) {
      if (!scene.nodes[id]) return;
      for (var at = id; at !== undefined; at = info.parent[at]) expanded.add(at);
    });
    var marks = scene.marks || {};
    var classes = Object.create(null);
    ['changed', 'path', 'hit'].forEach(function (mark) {
      (marks[mark] || []).forEach(function (id) {
        classes[id] = (classes[id] ? classes[id] + ' ' : '') + mark;
      });
    });
    var out = ['digraph bptree {', '  ordering=out;',
               '  node [shape=record, fontname="monospace"];'];
    var shown = [];
    var leaves = [];
    var drawNode = function (id) {
      var node = scene.nodes[id];
      shown.push(Number(id));
      if (node.leaf) leaves.push(Number(id));
      var attributes = ['label="' + label(node) + '"'];
      if (classes[id]) {
        attributes.push('class="' + classes[id] + '"');
        if (/changed/.test(classes[id])) attributes.push('penwidth=3');
      }
      out.push('  n' + id + ' [' + attributes.join(', ') + '];');
      if (node.leaf) return;
      node.children.forEach(function (child, i) {
        var edge = '  n' + id + ':p' + i + ':s -> ';
        if (expanded.has(child) || scene.nodes[child].leaf) {
          out.push(edge + 'n' + child + ':n;');
          drawNode(child);
        } else {
          var first = scene.nodes[info.leaves[info.first[child]]].keys[0];
          var text = first + ' \u2026, ' + info.keys[child] + ' keys';
          out.push(edge + 'f' + child + ':n;');
          out.push('  f' + child + ' [shape=box, style="rounded,dashed", ' +
                   'class="folded", label="' + text + '", width=' + inches(text) + '];');
        }
      });
    };
    expanded.add(Number(scene.root));
    if (scene.nodes[scene.root]) drawNode(scene.root);
    out.push('}');
    return { dot: out.join('\n') + '\n', shown: shown, leaves: leaves };
  }

  function placeOf(scene, leaves) {
    var info = index(scene);
    var rank = Object.create(null);
    info.leaves.forEach(function (id, i) { rank[id] = i; });
    var ranks = leaves.map(function (id) { return rank[id]; })
        .filter(function (r) { return r !== undefined; });
    if (ranks.length === 0) return null;
    var first = Math.min.apply(null, ranks), last = Math.max.apply(null, ranks);
    var start = function (r) { return info.start[info.leaves[r]]; };
    return { first: first, last: last, count: info.leaves.length,
             keysBefore: start(first),
             keysShown: start(last) + info.keys[info.leaves[last]] - start(first),
             keys: info.keys[scene.root] };
  }

  // The tree in miniature, level by level from the root: each node a span
  // of its level as wide as its share of the keys, {start, width} in [0, 1],
  // and whether the view draws it. A level of more than kMost nodes is
  // given by the nodes drawn alone.
  function miniature(scene, shown) {
    var info = index(scene);
    var total = info.keys[scene.root] || 1;
    var drawn = new Set(shown);
    var kMost = 400;
    var levels = [];
    for (var level = [Number(scene.root)]; level.length > 0;) {
      var wide = level.length > kMost;
      // The nodes drawn come last, so that they stand over their neighbours.
      levels.push(level.filter(function (id) { return !wide || drawn.has(id); })
          .map(function (id) {
            return { start: info.start[id] / total, width: info.keys[id] / total,
                     shown: drawn.has(id) };
          }).sort(function (a, b) { return a.shown - b.shown; }));
      var next = [];
      level.forEach(function (id) { next.push.apply(next, scene.nodes[id].children); });
      level = next;
    }
    return levels;
  }

  window.TreeFocus = { about: about, dot: dot, placeOf: placeOf, miniature: miniature,
                       inches: inches };
})();
