// Runs in the page's own script world before the page's scripts. Defines the global JSConnector
// with exactly its two methods; each call is handed to the shell's isolated world as a DOM event
// carrying the text, which crosses worlds synchronously.
(function () {
    'use strict';
    var apply = Reflect.apply;
    var dispatchEvent = EventTarget.prototype.dispatchEvent;
    var Custom = CustomEvent;
    var toText = String;
    var doc = document;

    function send(method, value) {
        var text = (value === undefined || value === null) ? '' : toText(value);
        apply(dispatchEvent, doc, [new Custom('tessaro-bridge:' + method, { detail: text })]);
    }

    var connector = Object.freeze({
        displayString: function displayString(text) { send('displayString', text); },
        downloadReport: function downloadReport(url) { send('downloadReport', url); }
    });
    Object.defineProperty(window, 'JSConnector', {
        value: connector, enumerable: true, writable: false, configurable: false
    });
})();
