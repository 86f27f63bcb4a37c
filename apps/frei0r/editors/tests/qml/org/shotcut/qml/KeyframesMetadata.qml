import QtQuick 2.12

QtObject {
    property bool allowTrim: true
    property bool allowAnimateIn: false
    property bool allowAnimateOut: false
    property list<Parameter> parameters
    property var simpleProperties: []
    property string minimumVersion
    property bool enabled: true
    property bool allowOvershoot: true
}
