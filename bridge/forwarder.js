// Runs in the shell's isolated script world, after qwebchannel.js. Takes the page's calls (DOM
// events from the page shim) and passes them, in order, to the C++ object once the channel is up.
// Only the two documented methods are ever called, and only with text.
(function () {
    'use strict';
    var connector = null;
    var waiting = [];

    function call(method, text) {
        if (connector)
            connector[method](text);
        else
            waiting.push([method, text]);
    }

    ['displayString', 'downloadReport'].forEach(function (method) {
        document.addEventListener('tessaro-bridge:' + method, function (event) {
            if (typeof event.detail === 'string')
                call(method, event.detail);
        }, true);
    });

    new QWebChannel(qt.webChannelTransport, function (channel) {
        connector = channel.objects.JSConnector;
        var calls = waiting;
        waiting = [];
        calls.forEach(function (c) { connector[c[0]](c[1]); });
    });
})();
