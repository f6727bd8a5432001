// Runs after every finished load, in a script world of its own: page scripts can neither replace
// the DOM functions it calls nor see it. Reads the value of the receipt element (empty text for a
// missing element or one without a value), then marks the shell element, and answers
// [document origin, receipt text, whether the document holds a receipt].
//
// A document gives the same receipt once: a load that ends again on the same document (a link to
// a PDF or an attachment leaves the receipt page in view) answers empty text, while a new receipt
// that the page puts in place is output. The note is kept on the window of this script's own
// world, which every reload or new document replaces.
(function (receiptElement, shellMarkElement) {
    'use strict';
    var element = document.getElementById(receiptElement);
    var value = element ? element.value : undefined;
    var kind = typeof value;
    var text = (kind === 'string' || kind === 'number' || kind === 'boolean') ? String(value) : '';
    var holdsReceipt = text !== '';
    if (holdsReceipt && window.receiptTaken === text)
        text = '';
    else if (holdsReceipt)
        window.receiptTaken = text;
    var mark = document.querySelector('#' + shellMarkElement);
    if (mark)
        mark.setAttribute('value', 'true');
    return [String(location.origin), text, holdsReceipt];
})
