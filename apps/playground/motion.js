// The playground's motion from one part's picture to the next, by the Web
// Animations API over Graphviz's SVG: a node box is matched across the two
// pictures by its name (the <title> n<ID>, which follows the node's contents),
// a key by its node and value, else by its value alone (a key that slid to a
// sibling, rose into a parent or came down from one). Each matched element
// starts where it stood in the old picture and moves to its place; a node new
// in this part comes out of the old node that held most of its keys; a key
// or a node that is gone fades where it stood. Edges fade in once the nodes
// are nearly in place.
//
//   TreeMotion.capture(svg) -> a record of where svg's nodes and keys stand
//   TreeMotion.nameOf(g) -> the name n<ID> of a node's group
//   TreeMotion.settled(animations) -> a promise that settles once each has
//       finished or was cancelled
//   TreeMotion.play(before, svg, ms) -> the animations started (none when
//       before is null, ms is 0 or the reader asks for reduced motion)
(function () {
  'use strict';
  var kSvg = 'http://www.w3.org/2000/svg';

  // A node's name, n<ID>: its <title>, or where the page gave the title
  // other words (a shortened leaf's keys), the name it kept in data-node.
  function nameOf(g) {
    if (g.dataset.node) return g.dataset.node;
    var title = g.querySelector('title');
    return title ? title.textContent : '';
  }

  // A node's keys: its text elements that hold something (an inner node's
  // ports are blank texts).
  function keysOf(g) {
    return Array.prototype.filter.call(g.querySelectorAll('text'), function (t) {
      return t.textContent.trim() !== '';
    });
  }

  // Rectangles are kept relative to the view that holds the picture: the
  // view itself may move on the page between two parts (a longer caption
  // above it), and what the reader follows is the picture inside it.
  function rectOf(element, origin) {
    var r = element.getBoundingClientRect();
    return { left: r.left - origin.left, top: r.top - origin.top,
             width: r.width, height: r.height };
  }

  function originOf(svg) {
    var r = svg.parentNode.getBoundingClientRect();
    return { left: r.left, top: r.top };
  }

  function capture(svg) {
    if (!svg || !svg.parentNode) return null;
    var origin = originOf(svg);
    var nodes = Object.create(null);
    var keys = [];
    Array.prototype.forEach.call(svg.querySelectorAll('g.node'), function (g) {
      var name = nameOf(g);
      nodes[name] = rectOf(g, origin);
      keysOf(g).forEach(function (t) {
        keys.push({ node: name, key: t.textContent.trim(), rect: rectOf(t, origin) });
      });
    });
    return { nodes: nodes, keys: keys };
  }

  function reduced() {
    return window.matchMedia &&
        window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  }

  // Where a rectangle of the view lies in the user space of graph (its
  // top-left corner and size), so that a transform on an element of graph
  // can put it there.
  function toUser(graph, rect) {
    var inverse = graph.getScreenCTM().inverse();
    var origin = originOf(graph.ownerSVGElement);
    var point = graph.ownerSVGElement.createSVGPoint();
    point.x = rect.left + origin.left;
    point.y = rect.top + origin.top;
    var corner = point.matrixTransform(inverse);
    point.x = point.x + rect.width;
    point.y = point.y + rect.height;
    var far = point.matrixTransform(inverse);
    return { x: corner.x, y: corner.y, width: far.x - corner.x,
             height: far.y - corner.y };
  }

  // The transform that puts an element whose box is now where the box then
  // was, for an element whose transform is about its own centre; null when
  // the two boxes are one (to the half pixel), as most are in a large tree.
  function from(graph, now, then, scaled) {
    var a = toUser(graph, now), b = toUser(graph, then);
    var dx = b.x + b.width / 2 - a.x - a.width / 2;
    var dy = b.y + b.height / 2 - a.y - a.height / 2;
    var sx = scaled && a.width > 0 ? b.width / a.width : 1;
    var sy = scaled && a.height > 0 ? b.height / a.height : 1;
    if (Math.abs(dx) < 0.5 && Math.abs(dy) < 0.5 && Math.abs(sx - 1) < 0.01 &&
        Math.abs(sy - 1) < 0.01) {
      return null;
    }
    return 'translate(' + dx + 'px, ' + dy + 'px)' +
        (scaled ? ' scale(' + sx + ', ' + sy + ')' : '');
  }

  function aboutCentre(element) {
    element.style.transformBox = 'fill-box';
    element.style.transformOrigin = 'center';
  }

  function median(values) {
    var sorted = values.slice().sort(function (a, b) { return a - b; });
    return sorted[sorted.length >> 1];
  }

  // Where the picture went as a whole, as the median move of the nodes in
  // both pictures (a relayout or the view's pan shifts most of them alike):
  // calls pan(dx, dy) with it, and returns before with it added, so that
  // what is left to move is each node's own motion.
  function panned(before, svg, origin, pan) {
    var dxs = [], dys = [];
    Array.prototype.forEach.call(svg.querySelectorAll('g.node'), function (g) {
      var old = before.nodes[nameOf(g)];
      if (!old) return;
      var now = rectOf(g, origin);
      dxs.push(now.left + now.width / 2 - old.left - old.width / 2);
      dys.push(now.top - old.top);
    });
    if (dxs.length === 0) return before;
    var dx = median(dxs), dy = median(dys);
    if (Math.abs(dx) < 0.5 && Math.abs(dy) < 0.5) return before;
    pan(dx, dy);
    var shift = function (r) {
      return { left: r.left + dx, top: r.top + dy, width: r.width, height: r.height };
    };
    var nodes = Object.create(null);
    Object.keys(before.nodes).forEach(function (name) {
      nodes[name] = shift(before.nodes[name]);
    });
    return { nodes: nodes, keys: before.keys.map(function (k) {
      return { node: k.node, key: k.key, rect: shift(k.rect) };
    }) };
  }

  function play(before, svg, ms) {
    if (!before || !svg || !(ms > 0) || reduced()) return [];
    var graph = svg.querySelector('g.graph');
    if (!graph || !graph.getScreenCTM()) return [];
    var origin = originOf(svg);
    var animations = [];
    var timing = { duration: ms, easing: 'ease-in-out', fill: 'backwards' };
    var moved = new Set();  // the names of the nodes that move or are new
    var move = function (element, transform) {
      if (transform === null) return;
      aboutCentre(element);
      animations.push(element.animate(
          [{ transform: transform }, { transform: 'none' }], timing));
    };
    var fade = function (element, keyframes, options) {
      var a = element.animate(keyframes, Object.assign({}, timing, options));
      animations.push(a);
      return a;
    };
    // The picture as a whole moves as one (a composited transform of the
    // view's own), and each element only by what it moves within it. That
    // motion starts last: once started it moves every box measured after.
    var pan = null;
    before = panned(before, svg, origin, function (dx, dy) {
      pan = function () {
        var transform = svg.style.transform || 'none';
        animations.push(svg.animate(
            [{ transform: 'translate(' + -dx + 'px, ' + -dy + 'px) ' + transform },
             { transform: transform }], timing));
      };
    });
    // The old keys by node and value, and by value alone, and each old
    // node's count of keys.
    var byNode = Object.create(null);
    var byValue = Object.create(null);
    var countOf = Object.create(null);
    before.keys.forEach(function (k) {
      countOf[k.node] = (countOf[k.node] || 0) + 1;
      byNode[k.node + ' ' + k.key] = k;
      if (!(k.key in byValue)) byValue[k.key] = k;
    });
    var used = new Set();
    Array.prototype.forEach.call(svg.querySelectorAll('g.node'), function (g) {
      var name = nameOf(g);
      var now = rectOf(g, origin);
      var keys = keysOf(g);
      // A node new to this part comes out of the old node whose keys it
      // holds most of.
      var old = before.nodes[name];
      if (!old) {
        var votes = Object.create(null);
        var best = null;
        keys.forEach(function (t) {
          var k = byValue[t.textContent.trim()];
          if (!k || !before.nodes[k.node]) return;
          votes[k.node] = (votes[k.node] || 0) + 1;
          if (best === null || votes[k.node] > votes[best]) best = k.node;
        });
        old = best === null ? null : before.nodes[best];
      }
      // The box and a record's field lines move as one, so that they scale
      // about one centre.
      if (old && before.nodes[name] && from(graph, now, old, true) === null &&
          keys.every(function (t) {
            var k = byNode[name + ' ' + t.textContent.trim()];
            if (k) used.add(k);
            return k !== undefined;
          }) && keys.length === countOf[name]) {
        return;  // a node that stays as it was
      }
      var shapes = document.createElementNS(kSvg, 'g');
      shapes.setAttribute('class', 'shape');
      Array.prototype.filter.call(g.children, function (child) {
        return child.tagName !== 'text' && child.tagName !== 'title' &&
            child.tagName !== 'rect' && child.tagName !== 'g';
      }).forEach(function (child) { shapes.appendChild(child); });
      var title = g.querySelector('title');
      g.insertBefore(shapes, title ? title.nextSibling : g.firstChild);
      // A new node comes out of its source faded, so that the node that
      // stays (a split's left half) is seen whole at the start.
      var source = before.nodes[name];
      var shift = source ? from(graph, now, source, true) : null;
      if (!source || shift !== null) moved.add(name);
      if (source) {
        move(shapes, shift);
      } else if (old) {
        aboutCentre(shapes);
        fade(shapes, [{ opacity: 0, transform: from(graph, now, old, true) },
                      { opacity: 1, transform: 'none' }]);
      } else {
        fade(shapes, [{ opacity: 0 }, { opacity: 1 }]);
      }
      keys.forEach(function (t) {
        var value = t.textContent.trim();
        var k = byNode[name + ' ' + value] || byValue[value];
        var marks = g.querySelectorAll('rect.key-mark[data-key="' +
                                       CSS.escape(value) + '"]');
        var targets = [t].concat(Array.prototype.slice.call(marks));
        if (k) {
          used.add(k);
          var slide = from(graph, rectOf(t, origin), k.rect, false);
          if (slide !== null) moved.add(name);
          targets.forEach(function (e) { move(e, slide); });
        } else {
          // A key put in: it drops in from above its place.
          targets.forEach(function (e) {
            fade(e, [{ opacity: 0, transform: 'translate(0px, -12px)' },
                     { opacity: 1, transform: 'none' }]);
          });
        }
      });
    });
    // What is gone fades out where it stood: a node merged away, a key
    // removed.
    var ghosts = document.createElementNS(kSvg, 'g');
    ghosts.setAttribute('class', 'ghosts');
    ghosts.setAttribute('aria-hidden', 'true');
    graph.appendChild(ghosts);
    var present = Object.create(null);
    Array.prototype.forEach.call(svg.querySelectorAll('g.node'), function (g) {
      present[nameOf(g)] = true;
    });
    Object.keys(before.nodes).forEach(function (name) {
      if (present[name] || name.charAt(0) !== 'n') return;
      var box = toUser(graph, before.nodes[name]);
      var rect = document.createElementNS(kSvg, 'rect');
      ['x', 'y', 'width', 'height'].forEach(function (a) {
        rect.setAttribute(a, box[a]);
      });
      rect.setAttribute('fill', 'none');
      rect.setAttribute('stroke', '#888');
      ghosts.appendChild(rect);
      fade(rect, [{ opacity: 1 }, { opacity: 0 }], { fill: 'forwards' });
    });
    before.keys.forEach(function (k) {
      if (used.has(k)) return;
      var box = toUser(graph, k.rect);
      var text = document.createElementNS(kSvg, 'text');
      text.setAttribute('x', box.x + box.width / 2);
      text.setAttribute('y', box.y + box.height * 0.8);
      text.setAttribute('text-anchor', 'middle');
      text.setAttribute('font-family', 'monospace');
      text.setAttribute('font-size', '14');
      text.setAttribute('fill', '#a00000');
      text.textContent = k.key;
      ghosts.appendChild(text);
      fade(text, [{ opacity: 1 }, { opacity: 0, transform: 'translate(0px, 12px)' }],
           { fill: 'forwards' });
    });
    // An edge of a node that moves fades in once the node is nearly there.
    Array.prototype.forEach.call(svg.querySelectorAll('g.edge'), function (g) {
      var ends = nameOf(g).match(/[nf]\d+/g) || [];
      if (ends.some(function (end) { return moved.has(end); })) {
        fade(g, [{ opacity: 0 }, { opacity: 0, offset: 0.7 }, { opacity: 1 }]);
      }
    });
    if (pan) pan();
    settled(animations).then(function () { ghosts.remove(); });
    return animations;
  }

  // Settles once every animation of list has finished or was cancelled.
  function settled(list) {
    return Promise.all(list.map(function (a) {
      return a.finished.catch(function () {});
    }));
  }

  window.TreeMotion = { capture: capture, play: play, nameOf: nameOf,
                       settled: settled };
})();
