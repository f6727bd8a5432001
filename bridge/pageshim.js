// Runs in the page's own script world when a document of the main frame is created, before the
// page's scripts. Defines the global JSConnector with exactly its two methods; each call is handed
// to the shell's isolated world as a DOM event on an element of this script's own making: the
// element is never put in the document and page scripts never get hold of it, so only this
// script can hand calls over, and an event crosses worlds synchronously, so a call is on its way
// before the method returns.
//
// The element goes to the shell's world before any page script runs: offered as the related
// target of portEvent on the document (the shell's script takes it by cancelling the event), or,
// when the shell's script has not run yet, as soon as it asks with readyEvent.
(function (portEvent, readyEvent) {
    'use strict';
    var apply = Reflect.apply;
    var dispatchEvent = EventTarget.prototype.dispatchEvent;
    var Custom = CustomEvent;
    var toText = String;
    var doc = document;
    var port = doc.createElement('tessaro-bridge');

    function offer() {
        return !doc.dispatchEvent(new MouseEvent(portEvent, { relatedTarget: port, cancelable: true }));
    }
    if (!offer()) {
        var answer = function () {
            if (offer())
                doc.removeEventListener(readyEvent, answer, true);
        };
        doc.addEventListener(readyEvent, answer, true);
    }

    function send(method, value) {
        var text = (value === undefined || value === null) ? '' : toText(value);
        apply(dispatchEvent, port, [new Custom(method, { detail: text })]);
    }

    var connector = Object.freeze({
        displayString: function displayString(text) { send('displayString', text); },
        downloadReport: function downloadReport(url) { send('downloadReport', url); }
    });
    Object.defineProperty(window, 'JSConnector', {
        value: connector, enumerable: true, writable: false, configurable: false
    });
})
