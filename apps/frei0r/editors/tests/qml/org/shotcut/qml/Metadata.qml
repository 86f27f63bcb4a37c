import QtQuick 2.12

QtObject {
    enum PluginType { Filter, Producer, Transition, Link, FilterSet }

    property int type: Metadata.Filter
    property string name
    property string mlt_service
    property bool needsGPU: false
    property string qml
    property string vui
    property bool isAudio: false
    property bool isHidden: false
    property bool isFavorite: false
    property string gpuAlt
    property bool allowMultiple: true
    property bool isClipOnly: false
    property bool isGpuCompatible: true
    property string keywords
    property string icon
    property bool isDeprecated: false
    property string minimumVersion
    property KeyframesMetadata keyframes: KeyframesMetadata {}
}
