#!/usr/bin/env python3
"""A screen reader's view of the trainer through libatspi, which caches what it reads as screen
readers' clients do: the tree of the main window once, then every event the trainer sends,
each line with what the cache then holds of its source. Writes to the file it is given. With
"keys" after it, it also listens to every key as screen readers do, and lets each one pass."""

import sys
import time

import pyatspi

STATES = {
    pyatspi.STATE_FOCUSABLE: "focusable",
    pyatspi.STATE_FOCUSED: "focused",
    pyatspi.STATE_SHOWING: "showing",
    pyatspi.STATE_EDITABLE: "editable",
    pyatspi.STATE_READ_ONLY: "read-only",
}
RELATIONS = {
    pyatspi.RELATION_LABEL_FOR: "label-for",
    pyatspi.RELATION_LABELLED_BY: "labelled-by",
}

out = open(sys.argv[1], "w", buffering=1)


def describe(obj):
    fields = [obj.getRoleName(), obj.name or ""]
    states = obj.getState()
    fields.append(",".join(name for state, name in STATES.items() if states.contains(state)))
    try:
        value = obj.queryValue()
        fields.append("value=%g/%g..%g" % (value.currentValue, value.minimumValue,
                                          value.maximumValue))
    except NotImplementedError:
        fields.append("")
    relations = []
    for relation in obj.getRelationSet():
        kind = RELATIONS.get(relation.getRelationType())
        if kind:
            for i in range(relation.getNTargets()):
                target = relation.getTarget(i)
                relations.append("%s:%s:%s" % (kind, target.getRoleName(), target.name))
    fields.append(",".join(relations))
    try:
        actions = obj.queryAction()
        fields.append(",".join(actions.getName(i) for i in range(actions.nActions)))
    except NotImplementedError:
        fields.append("")
    return "\t".join(fields)


def walk(obj, depth=0):
    out.write("object\t%s\n" % describe(obj))
    if depth < 8:
        for child in obj:
            if child is not None:
                walk(child, depth + 1)


def trainer():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "tsifmig":
            return app
    return None


def on_event(event):
    try:
        detail = event.any_data if isinstance(event.any_data, str) else ""
        out.write("event\t%s\t%d\t%s\t%s\n" % (event.type, event.detail1, detail,
                                                describe(event.source)))
    except Exception as error:  # an object gone meanwhile
        out.write("event\t%s\terror %s\n" % (event.type, error))


def on_key(event):
    out.write("key\t%d\t%s\n" % (event.type, event.event_string))
    return False


def main():
    # The trainer's bridge joins the bus a moment after its window is on the screen.
    deadline = time.monotonic() + 20
    app = trainer()
    while (app is None or app.childCount == 0) and time.monotonic() < deadline:
        time.sleep(0.1)
        app = trainer()
    if app is None:
        out.write("no trainer\n")
        return 1
    pyatspi.Registry.registerEventListener(
        on_event, "object:state-changed:focused", "object:state-changed:showing",
        "object:property-change:accessible-name", "object:property-change:accessible-value",
        "object:announcement", "focus:")
    if "keys" in sys.argv[2:]:
        pyatspi.Registry.registerKeystrokeListener(
            on_key, mask=pyatspi.allModifiers(),
            kind=(pyatspi.KEY_PRESSED_EVENT, pyatspi.KEY_RELEASED_EVENT), synchronous=True,
            preemptive=True)
    for window in app:
        walk(window)
    out.write("ready\n")
    pyatspi.Registry.start()
    return 0


sys.exit(main())
