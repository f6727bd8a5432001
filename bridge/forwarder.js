// Runs in the shell's isolated script world of each document of the main frame, behind the page
// route's prelude. Takes the page's calls from the page shim's private element and sends each one
// to the shell at once, over the route, with the document's origin as this world sees it: a call
// is on its way before the page's method returns, so a page that navigates right after calling
// loses nothing. Only the two documented methods are ever sent, and only with text.
//
// The shim's element is taken once, before any page script runs (see the shim); from then on
// nothing a page dispatches on the document is listened to.
(function (kind, portEvent, readyEvent) {
    'use strict';
    // Run a second time in the same document: it is in place already.
    if (Object.prototype.hasOwnProperty.call(window, 'tessaroBridge'))
        return;
    Object.defineProperty(window, 'tessaroBridge', {
        value: true, enumerable: false, writable: false, configurable: false
    });

    var route = tessaroRoute;
    var methods = ['displayString', 'downloadReport'];
    var port = null;

    function take(event) {
        if (port || !(event.relatedTarget instanceof Node))
            return;
        port = event.relatedTarget;
        event.preventDefault();
        document.removeEventListener(portEvent, take, true);
        methods.forEach(function (method) {
            port.addEventListener(method, function (call) {
                if (typeof call.detail === 'string')
                    route.send(kind, { method: method, text: call.detail, origin: String(location.origin) });
            });
        });
    }

    document.addEventListener(portEvent, take, true);
    document.dispatchEvent(new Event(readyEvent));
})
