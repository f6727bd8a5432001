// Takes the receipt of each document of the main frame for the shell; runs in the shell's
// isolated world, where page scripts can neither see it nor replace what it calls.
//
// The receipt is read after the page's own load handlers have run (they often fill it in), in a
// task queued at the load event; should the document leave before that task runs (a script that
// navigates while the page is still parsing), at pagehide. Exactly one of the two sends. The shell
// asks again after each finished load (tessaroCaptureAgain), and outputs a receipt only once per
// document: a text it has already had from the same document is not output again.
//
// Each time: both receipt elements are read (the shell keeps the one of its mode; an element that
// is missing or has no value gives empty text), then the shell element is marked, then the
// receipt is sent.
(function (textElement, htmlElement, shellMarkElement) {
    'use strict';
    // Run a second time in the same document: it is in place already.
    if (Object.prototype.hasOwnProperty.call(window, 'tessaroCaptureAgain'))
        return;

    function valueOf(id) {
        var element = document.getElementById(id);
        var value = element ? element.value : undefined;
        var kind = typeof value;
        return (kind === 'string' || kind === 'number' || kind === 'boolean') ? String(value) : '';
    }

    function capture() {
        var receipt = { text: valueOf(textElement), html: valueOf(htmlElement), origin: String(location.origin) };
        var mark = document.querySelector('#' + shellMarkElement);
        if (mark)
            mark.setAttribute('value', 'true');
        tessaroRoute.send('receipt', receipt);
    }

    var taken = false;
    function takeOnce() {
        if (taken)
            return;
        taken = true;
        capture();
    }

    // Only the engine's own events count: a page cannot move the capture by firing them itself.
    window.addEventListener('load', function (event) {
        if (event.isTrusted)
            setTimeout(takeOnce, 0);
    });
    window.addEventListener('pagehide', function (event) {
        if (event.isTrusted)
            takeOnce();
    });
    Object.defineProperty(window, 'tessaroCaptureAgain', {
        value: function () { taken = true; capture(); }, enumerable: false, writable: false, configurable: false
    });
})
