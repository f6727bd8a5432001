// Put in front of every script of the shell that sends to the shell; runs in the shell's isolated
// world. The first of them in a document defines tessaroRoute there and announces the document.
// tessaroRoute.send(kind, body) writes the message into the route's property on the web
// channel's transport: it is on its way at once, needs no start-up exchange and gets no answer.
// The document's id (also tessaroRoute.document, for the shell's answers) and address are added
// here, where page scripts cannot reach. late: run by
// the shell after the document was created, so the document did not get the shell's scripts.
(function (objectName, propertyIndex, late) {
    'use strict';
    if (Object.prototype.hasOwnProperty.call(window, 'tessaroRoute'))
        return;
    var transport = qt.webChannelTransport;
    var stringify = JSON.stringify;
    var bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    var documentId = Array.prototype.map.call(bytes, function (b) {
        return (b + 256).toString(16).slice(1);
    }).join('');

    function send(kind, body) {
        var message = { kind: String(kind), document: documentId, url: String(location.href), body: body || {} };
        transport.send(stringify({ type: 9, object: objectName, property: propertyIndex, value: stringify(message) }));
    }

    Object.defineProperty(window, 'tessaroRoute', {
        value: Object.freeze({ send: send, document: documentId }), enumerable: false, writable: false, configurable: false
    });
    send('document', { late: late });
})
