// The step viewer of the explorer's pages: the playground and the replay page
// that bptree-explore --html writes. It owns the timeline's controls (first,
// previous, next, last, the slider, an optional pair that jumps a whole step,
// and the keys) and the position "step K of M, part P of N"; the page owns
// the steps and says how one part is drawn.
//
//   TreeViewer.create({count, parts, draw, number, failed})
//       -> {show(k, p), last(), current(), part()}
//   TreeViewer.panZoom(view)
//       -> {attach(picture), fit(), zoom(f), follow(nodes), reset(), scale()}
//   TreeViewer.describe(svg, title, description), nameMarks(svg),
//   focusOf(svg) -> the nodes a picture's part is about
//
// count() is the number of steps; parts(k), if given, the number of parts of
// step k (otherwise 1); draw(k, p) draws part p of step k and may return a
// promise. Only the part shown is ever drawn. number(k), if given, is the
// step number that the k-th step shows, for a page that leaves steps out;
// otherwise it is k. Every text a step shows must be set as text
// (textContent), never as markup.
//
// The page's <body> carries data-ready: "false" while the part shown is
// being drawn, "true" once it is, "error" when its draw threw or rejected.
// A failed draw is reported (failed(error) if given, and #draw-error if the
// page has one) and never stops the viewer: the next show() draws again.
//
// This file is the replay page's too: bptree-explore embeds it in the page,
// so it must never hold a closing script tag.
(function () {
  'use strict';
  function byId(id) { return document.getElementById(id); }
  function clamp(value, low, high) { return Math.max(low, Math.min(high, value)); }

  function create(options) {
    var slider = byId('slider');
    var position = byId('position');
    var step = 0;
    var part = 0;
    var parts = options.parts || function () { return 1; };
    var number = options.number || function (k) { return k; };
    // Every draw hangs on this chain, and each link settles whatever its
    // draw did, so a failure never blocks the draws after it.
    var drawing = Promise.resolve();

    function reportFailure(error) {
      document.body.dataset.ready = 'error';
      var text = 'This step could not be drawn: ' +
          (error && error.message ? error.message : String(error));
      var shown = byId('draw-error');
      if (shown) shown.textContent = text;
      if (options.failed) options.failed(error);
    }

    function label() {
      var text = 'step ' + number(step) + ' of ' + number(options.count() - 1);
      var count = parts(step);
      if (count > 1) text += ', part ' + (part + 1) + ' of ' + count;
      return text;
    }

    // Shows part p of step k; p < 0 counts from the step's end (-1: its
    // last part, the tree as the step left it).
    function show(k, p) {
      var count = options.count();
      step = clamp(k, 0, count - 1);
      var stepParts = parts(step);
      if (p === undefined) p = stepParts - 1;
      part = clamp(p < 0 ? stepParts + p : p, 0, stepParts - 1);
      slider.max = String(count - 1);
      slider.value = String(step);
      slider.setAttribute('aria-valuetext',
                          'step ' + number(step) + ' of ' + number(count - 1));
      position.textContent = label();
      var atStart = step === 0 && part === 0;
      var atEnd = step === count - 1 && part === stepParts - 1;
      ['first', 'previous', 'previous-step'].forEach(function (id) {
        if (byId(id)) byId(id).disabled = atStart;
      });
      ['next', 'last', 'next-step'].forEach(function (id) {
        if (byId(id)) byId(id).disabled = atEnd;
      });
      document.body.dataset.ready = 'false';
      var shownStep = step;
      var shownPart = part;
      var stale = function () { return shownStep !== step || shownPart !== part; };
      drawing = drawing.then(function () {
        if (stale()) return;  // a later show() draws instead
        return new Promise(function (resolve) {
          resolve(options.draw(shownStep, shownPart));
        }).then(function () {
          if (stale()) return;
          var shown = byId('draw-error');
          if (shown) shown.textContent = '';
          document.body.dataset.ready = 'true';
        }, function (error) {
          if (!stale()) reportFailure(error);
        });
      });
      return drawing;
    }
    function nextPart() {
      return part + 1 < parts(step) ? show(step, part + 1) : show(step + 1, 0);
    }
    function previousPart() {
      return part > 0 ? show(step, part - 1) : show(step - 1, -1);
    }
    // A whole step: the neighbour's last part, the tree as it left it.
    function nextStep() { return show(step + 1, -1); }
    function previousStep() { return show(step - 1, -1); }

    byId('first').onclick = function () { show(0, 0); };
    byId('previous').onclick = previousPart;
    byId('next').onclick = nextPart;
    byId('last').onclick = function () { show(options.count() - 1, -1); };
    if (byId('previous-step')) byId('previous-step').onclick = previousStep;
    if (byId('next-step')) byId('next-step').onclick = nextStep;
    slider.oninput = function () { show(Number(slider.value), -1); };
    document.addEventListener('keydown', function (event) {
      var target = event.target;
      var typing = target.tagName === 'TEXTAREA' ||
          (target.tagName === 'INPUT' && target.type !== 'range' &&
           target.type !== 'button' && target.type !== 'checkbox');
      // Escape leaves a text field, so that the arrows step again.
      if (typing) {
        if (event.key === 'Escape') target.blur();
        return;
      }
      // The slider and selectors have keys of their own, and a view that
      // pans took its arrows already.
      if (event.defaultPrevented || target === slider ||
          target.tagName === 'SELECT' || event.ctrlKey || event.metaKey ||
          event.altKey) {
        return;
      }
      var moves = event.shiftKey ?
          { ArrowLeft: previousStep, ArrowUp: previousStep,
            ArrowRight: nextStep, ArrowDown: nextStep } :
          { ArrowLeft: previousPart, ArrowUp: previousPart,
            ArrowRight: nextPart, ArrowDown: nextPart,
            Home: function () { show(0, 0); },
            End: function () { show(options.count() - 1, -1); } };
      if (event.key in moves) {
        moves[event.key]();
        event.preventDefault();
      }
    });
    return {
      show: show,
      last: function () { return show(options.count() - 1, -1); },
      current: function () { return step; },
      part: function () { return part; },
    };
  }

  // A view that pans and zooms one picture at a time: drag or the arrow
  // keys (when the view has focus) pan, Ctrl with the wheel, a pinch, + and
  // - zoom, 0 fits. The picture keeps its natural size at zoom 1; its
  // transform is the only thing changed, so the layout never reflows.
  function panZoom(view) {
    var picture = null;
    var x = 0, y = 0, scale = 1;
    var kMin = 0.002, kMax = 4;
    var pointers = new Map();
    var pinch = null;  // {distance, scale} at a pinch's start

    function apply() {
      if (!picture) return;
      picture.style.transformOrigin = '0 0';
      picture.style.transform =
          'translate(' + x + 'px, ' + y + 'px) scale(' + scale + ')';
      view.dataset.zoom = scale.toFixed(3);
    }
    // The picture's size at zoom 1, in CSS pixels.
    function natural() {
      var box = picture.getBoundingClientRect();
      return { width: box.width / scale, height: box.height / scale };
    }
    // Zooms by factor about the view's point (px, py).
    function zoomAt(factor, px, py) {
      var next = clamp(scale * factor, kMin, kMax);
      x = px - (px - x) * next / scale;
      y = py - (py - y) * next / scale;
      scale = next;
      apply();
    }
    function zoom(factor) {
      zoomAt(factor, view.clientWidth / 2, view.clientHeight / 2);
    }
    function fit() {
      if (!picture) return;
      var size = natural();
      if (size.width === 0 || size.height === 0) return;
      scale = clamp(Math.min(view.clientWidth / size.width,
                             view.clientHeight / size.height, 1), kMin, kMax);
      x = (view.clientWidth - size.width * scale) / 2;
      y = Math.max(0, (view.clientHeight - size.height * scale) / 2);
      apply();
    }
    // Brings the nodes a part is about into view: all of them, by the least
    // move, if they fit and are not all in view already; else the first,
    // centred. A tree that fits the view stays where it is.
    function follow(elements) {
      if (!picture || !elements || elements.length === 0) return;
      var frame = view.getBoundingClientRect();
      var boxOf = function (list) {
        var box = null;
        list.forEach(function (element) {
          var r = element.getBoundingClientRect();
          box = box === null ?
              { left: r.left, right: r.right, top: r.top, bottom: r.bottom } :
              { left: Math.min(box.left, r.left), right: Math.max(box.right, r.right),
                top: Math.min(box.top, r.top), bottom: Math.max(box.bottom, r.bottom) };
        });
        return box;
      };
      var box = boxOf(elements);
      var inside = box.left >= frame.left && box.right <= frame.right &&
          box.top >= frame.top && box.bottom <= frame.bottom;
      if (inside) return;
      if (box.right - box.left > frame.width || box.bottom - box.top > frame.height) {
        box = boxOf([elements[0]]);
        x += frame.left + frame.width / 2 - (box.left + box.right) / 2;
        y += frame.top + frame.height / 2 - (box.top + box.bottom) / 2;
      } else {
        // The least move that brings them in, with a margin where it can.
        var margin = 24;
        var shift = function (low, high, frameLow, frameHigh) {
          if (low < frameLow) return Math.min(frameLow - low + margin, frameHigh - high);
          if (high > frameHigh) return Math.max(frameHigh - high - margin, frameLow - low);
          return 0;
        };
        x += shift(box.left, box.right, frame.left, frame.right);
        // Vertically, a tree that fits stays at the top; a taller one puts
        // the nodes in the middle, with their parents above them in view.
        if (natural().height * scale <= frame.height) {
          y = 0;
        } else if (box.top < frame.top || box.bottom > frame.bottom) {
          y += frame.top + frame.height / 2 - (box.top + box.bottom) / 2;
        }
      }
      apply();
    }
    // A new picture keeps the zoom, and starts at the top, centred if it
    // fits across.
    function attach(element) {
      picture = element;
      if (!picture) return;
      apply();
      var size = natural();
      x = Math.max(0, (view.clientWidth - size.width * scale) / 2);
      y = 0;
      apply();
    }

    view.addEventListener('wheel', function (event) {
      if (!event.ctrlKey) return;  // the wheel alone scrolls the page
      event.preventDefault();
      var frame = view.getBoundingClientRect();
      zoomAt(Math.exp(-event.deltaY * 0.002), event.clientX - frame.left,
             event.clientY - frame.top);
    }, { passive: false });
    view.addEventListener('pointerdown', function (event) {
      if (event.button !== 0) return;
      pointers.set(event.pointerId, { x: event.clientX, y: event.clientY });
      view.setPointerCapture(event.pointerId);
      if (pointers.size === 2) {
        var points = Array.from(pointers.values());
        pinch = { distance: Math.hypot(points[0].x - points[1].x,
                                       points[0].y - points[1].y) || 1,
                  scale: scale };
      }
    });
    view.addEventListener('pointermove', function (event) {
      var last = pointers.get(event.pointerId);
      if (!last) return;
      var now = { x: event.clientX, y: event.clientY };
      pointers.set(event.pointerId, now);
      if (pointers.size === 1) {
        x += now.x - last.x;
        y += now.y - last.y;
        apply();
      } else if (pointers.size === 2 && pinch) {
        var points = Array.from(pointers.values());
        var distance = Math.hypot(points[0].x - points[1].x,
                                  points[0].y - points[1].y);
        var frame = view.getBoundingClientRect();
        zoomAt(pinch.scale * distance / pinch.distance / scale,
               (points[0].x + points[1].x) / 2 - frame.left,
               (points[0].y + points[1].y) / 2 - frame.top);
      }
    });
    var release = function (event) {
      pointers.delete(event.pointerId);
      if (pointers.size < 2) pinch = null;
    };
    view.addEventListener('pointerup', release);
    view.addEventListener('pointercancel', release);
    view.addEventListener('keydown', function (event) {
      var kStep = 60;
      var pans = { ArrowLeft: [kStep, 0], ArrowRight: [-kStep, 0],
                   ArrowUp: [0, kStep], ArrowDown: [0, -kStep] };
      if (event.key in pans && !event.shiftKey) {
        x += pans[event.key][0];
        y += pans[event.key][1];
        apply();
      } else if (event.key === '+' || event.key === '=') {
        zoom(1.25);
      } else if (event.key === '-') {
        zoom(0.8);
      } else if (event.key === '0') {
        fit();
      } else {
        return;
      }
      event.preventDefault();
    });
    // Back to zoom 1, for a new session's pictures.
    function reset() {
      scale = 1;
      if (picture) attach(picture);
    }
    return { attach: attach, fit: fit, zoom: zoom, follow: follow,
             reset: reset, scale: function () { return scale; } };
  }

  // The picture's marks in words, for the accessible names: each marked
  // node's label says what it is and which marks it carries.
  var kMarkWords = { changed: 'changed', path: 'on the path', hit: 'hit' };
  function nameMarks(svg) {
    // Edges say nothing that the nodes' order does not.
    Array.prototype.forEach.call(svg.querySelectorAll('g.edge'), function (edge) {
      edge.setAttribute('aria-hidden', 'true');
    });
    var nodes = svg.querySelectorAll('g.node');
    for (var i = 0; i < nodes.length; ++i) {
      var node = nodes[i];
      var words = [];
      for (var mark in kMarkWords) {
        if (node.classList.contains(mark)) words.push(kMarkWords[mark]);
      }
      var keys = Array.prototype.map.call(node.querySelectorAll('text'),
          function (t) { return t.textContent.trim(); }).filter(Boolean);
      node.setAttribute('role', 'img');
      node.setAttribute('aria-label', 'node ' + (keys.join(' ') || 'empty') +
                        (words.length ? ': ' + words.join(', ') : ''));
    }
  }

  // Gives svg a title and a description, its accessible name and details.
  function describe(svg, title, description) {
    var kSvg = 'http://www.w3.org/2000/svg';
    Array.prototype.slice.call(svg.children).forEach(function (child) {
      if (child.classList && child.classList.contains('described')) child.remove();
    });
    var id = svg.id || (svg.id = 'picture' + Math.random().toString(36).slice(2));
    var heading = document.createElementNS(kSvg, 'title');
    heading.textContent = title;
    heading.id = id + '-title';
    heading.setAttribute('class', 'described');
    var details = document.createElementNS(kSvg, 'desc');
    details.textContent = description;
    details.id = id + '-desc';
    details.setAttribute('class', 'described');
    svg.insertBefore(details, svg.firstChild);
    svg.insertBefore(heading, svg.firstChild);
    // A group, not an image: an image's parts are hidden from a screen
    // reader, and the nodes' names are what it should read.
    svg.setAttribute('role', 'group');
    svg.setAttribute('aria-labelledby', heading.id);
    // Graphviz names its graph after the digraph ("bptree"): the picture's
    // title stands there too.
    var graphTitle = svg.querySelector('g.graph > title');
    if (graphTitle) graphTitle.textContent = title;
    svg.setAttribute('aria-describedby', details.id);
    nameMarks(svg);
  }

  // The nodes a part is about: those it changed, else the deepest of its
  // path and its hits.
  function focusOf(svg) {
    var all = function (selector) {
      return Array.prototype.slice.call(svg.querySelectorAll(selector));
    };
    var changed = all('g.node.changed');
    if (changed.length > 0) return changed;
    var path = all('g.node.path');
    return path.slice(-1).concat(all('g.node.hit'));
  }

  window.TreeViewer = { create: create, panZoom: panZoom, describe: describe,
                        nameMarks: nameMarks, focusOf: focusOf };
})();
