// The step viewer of the explorer's pages: the playground and the replay page
// that bptree-explore --html writes. It owns the controls (first, previous,
// next, last, the slider, and the arrow, Home and End keys) and the position
// "step K of M"; the page owns the steps and says how one is drawn.
//
//   TreeViewer.create({count, draw, number}) -> {show(k), last(), current()}
//
// count() is the number of steps; draw(k) draws step k and may return a
// promise. Only the step shown is ever drawn. number(k), if given, is the
// step number that the k-th step shows, for a page that leaves steps out;
// otherwise it is k. Every text a step shows must be set as text
// (textContent), never as markup. The page's <body> carries data-ready="true"
// once the step shown is drawn.
//
// This file is the replay page's too: bptree-explore embeds it in the page,
// so it must never hold a closing script tag.
(function () {
  'use strict';
  function byId(id) { return document.getElementById(id); }

  function create(options) {
    var slider = byId('slider');
    var position = byId('position');
    var current = 0;
    var drawing = Promise.resolve();
    function show(index) {
      var count = options.count();
      current = Math.max(0, Math.min(count - 1, index));
      slider.max = String(count - 1);
      slider.value = String(current);
      var number = options.number || function (k) { return k; };
      position.textContent =
          'step ' + number(current) + ' of ' + number(count - 1);
      byId('first').disabled = byId('previous').disabled = current === 0;
      byId('next').disabled = byId('last').disabled = current === count - 1;
      document.body.dataset.ready = 'false';
      var shown = current;
      drawing = drawing.then(function () {
        if (shown !== current) return;  // a later show() draws instead
        return Promise.resolve(options.draw(shown)).then(function () {
          if (shown === current) document.body.dataset.ready = 'true';
        });
      });
      return drawing;
    }
    byId('first').onclick = function () { show(0); };
    byId('previous').onclick = function () { show(current - 1); };
    byId('next').onclick = function () { show(current + 1); };
    byId('last').onclick = function () { show(options.count() - 1); };
    slider.oninput = function () { show(Number(slider.value)); };
    document.addEventListener('keydown', function (event) {
      var target = event.target;
      // The slider and text fields have keys of their own.
      if (target === slider || target.tagName === 'INPUT' ||
          target.tagName === 'TEXTAREA' || target.tagName === 'SELECT') {
        return;
      }
      var steps = { ArrowLeft: current - 1, ArrowUp: current - 1,
                    ArrowRight: current + 1, ArrowDown: current + 1,
                    Home: 0, End: options.count() - 1 };
      if (event.key in steps) {
        show(steps[event.key]);
        event.preventDefault();
      }
    });
    return {
      show: show,
      last: function () { return show(options.count() - 1); },
      current: function () { return current; },
    };
  }

  window.TreeViewer = { create: create };
})();
