import QtQuick.Controls 2.12

// Checkable, with the toggled signal the real one emits after a click.
ToolButton {
    checkable: true
}
