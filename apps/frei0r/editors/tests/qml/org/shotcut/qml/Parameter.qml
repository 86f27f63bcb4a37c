import QtQuick 2.12

QtObject {
    enum RangeType { MinMax, ClipLength }

    property string name
    property string property
    property var gangedProperties: []
    property bool isCurve: false
    property double minimum: 0
    property double maximum: 1
    property string units
    property bool isRectangle: false
    property int rangeType: Parameter.MinMax
}
