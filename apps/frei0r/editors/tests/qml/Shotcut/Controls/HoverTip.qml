import QtQuick 2.12

MouseArea {
    property string text

    anchors.fill: parent
    acceptedButtons: Qt.NoButton
}
