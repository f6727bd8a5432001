// Runs in the shell's isolated script world of each document of the main frame, behind the page
// route's prelude. Takes the devices shim's private element before any page script runs and sends
// each call made on it to the shell over the route, with the document's origin as this world sees
// it. The shell answers through answerName(document, answer), which hands the answer back on the
// same element, only to the document that made the call.
(function (kind, portEvent, readyEvent, answerName) {
    'use strict';
    if (Object.prototype.hasOwnProperty.call(window, answerName))
        return;
    var route = tessaroRoute;
    var port = null;
    var Custom = CustomEvent;
    function take(event) {
        if (port || !(event.relatedTarget instanceof Node))
            return;
        port = event.relatedTarget;
        event.preventDefault();
        document.removeEventListener(portEvent, take, true);
        port.addEventListener('call', function (call) {
            if (typeof call.detail === 'string')
                route.send(kind, { call: call.detail, origin: String(location.origin) });
        });
    }
    Object.defineProperty(window, answerName, {
        value: function (documentId, answer) {
            if (port && documentId === route.document)
                port.dispatchEvent(new Custom('answer', { detail: answer }));
        },
        enumerable: false, writable: false, configurable: false
    });
    document.addEventListener(portEvent, take, true);
    document.dispatchEvent(new Event(readyEvent));
})
