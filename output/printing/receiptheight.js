// Runs once an HTML receipt has loaded, in a script world of its own. Lays the document out at
// the paper's width (in CSS pixels) for a moment and answers its height in CSS pixels: the height
// of the whole document, so that the body's own margins count.
(function (paperWidth) {
    'use strict';
    var root = document.documentElement;
    if (!root)
        return 0;
    var previous = root.style.getPropertyValue('width');
    var priority = root.style.getPropertyPriority('width');
    root.style.setProperty('width', paperWidth + 'px', 'important');
    var height = Math.max(root.getBoundingClientRect().height,
                          document.body ? document.body.getBoundingClientRect().bottom : 0);
    root.style.setProperty('width', previous, priority);
    return height;
})
