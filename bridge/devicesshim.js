// Runs in the page's own script world when a document of the main frame is created, before the
// page's scripts, in documents of the service's origin only. Defines the global TessaroDevices:
// frozen, promise-based calls to the till's outputs and its cash drawer. Each call is handed to
// the shell's isolated world as a DOM event on an element of this script's own making, which page
// scripts never get hold of (see the bridge's page shim, which hands its element over the same
// way); the shell's answer comes back as an event on the same element, so no page script can
// answer a call or read another's answer.
(function (portEvent, readyEvent, serviceOrigin, version) {
    'use strict';
    if (String(location.origin) !== serviceOrigin)
        return;
    var apply = Reflect.apply;
    var dispatchEvent = EventTarget.prototype.dispatchEvent;
    var addEventListener = EventTarget.prototype.addEventListener;
    var Custom = CustomEvent;
    var PromiseType = Promise;
    var ErrorType = Error;
    var stringify = JSON.stringify;
    var parse = JSON.parse;
    var StringType = String;
    var doc = document;
    var port = doc.createElement('tessaro-devices');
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

    var waiting = Object.create(null);
    var lastCall = 0;
    apply(addEventListener, port, ['answer', function (event) {
        var reply;
        try {
            reply = parse(event.detail);
        } catch (e) {
            return;
        }
        var call = waiting[reply.call];
        if (!call)
            return;
        delete waiting[reply.call];
        if (reply.ok)
            call.resolve(reply.value);
        else
            call.reject(new ErrorType(StringType(reply.error)));
    }]);

    // A call's JSON is put together here, not by serialising an object or array of this
    // script's: a page script that gives Object.prototype or Array.prototype a toJSON would
    // otherwise rewrite the whole call (another output, another method). An object argument is
    // serialised from a copy of its own properties that has no prototype, so that it can only be
    // what its caller made it.
    var ownKeys = Object.keys;
    var bare = Object.create;
    var isArray = Array.isArray;
    function argument(value) {
        if (value !== null && typeof value === 'object' && !isArray(value)) {
            var copy = bare(null);
            var names = ownKeys(value);
            for (var i = 0; i < names.length; ++i)
                copy[names[i]] = value[names[i]];
            value = copy;
        }
        var text = stringify(value);
        return text === undefined ? 'null' : text;
    }
    function serialise(id, method, args) {
        var list = '';
        for (var i = 0; i < args.length; ++i)
            list += (i ? ',' : '') + argument(args[i]);
        return '{"call":' + id + ',"method":' + stringify(method) + ',"args":[' + list + ']}';
    }

    function call(method, args) {
        return new PromiseType(function (resolve, reject) {
            var id = ++lastCall;
            var detail;
            try {
                detail = serialise(id, method, args);
            } catch (e) {
                reject(new ErrorType('arguments are not JSON values'));
                return;
            }
            waiting[id] = { resolve: resolve, reject: reject };
            apply(dispatchEvent, port, [new Custom('call', { detail: detail })]);
        });
    }

    var devices = Object.freeze({
        version: version,
        print: function print(output, job) { return call('print', [output, job]); },
        job: function job(id) { return call('job', [id]); },
        outputs: function outputs() { return call('outputs', []); },
        openDrawer: function openDrawer(output) { return call('openDrawer', [output]); },
        drawer: function drawer(output) { return call('drawer', [output]); }
    });
    Object.defineProperty(window, 'TessaroDevices', {
        value: devices, enumerable: true, writable: false, configurable: false
    });
})
