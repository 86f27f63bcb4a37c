// Shotcut's entry for the effect in its filter list: what it is called, the words a
// search finds it by, and the MLT service it adds. No objectName: Shotcut then knows the
// panel by the service name, which is also how it finds it for a filter in a project
// that Shotcut did not write (no shotcut:filter property).
import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    name: qsTr('Vellicor')
    keywords: qsTr('paint painting brush strokes oil oily watercolor chalk artistic', 'search keywords for the Vellicor video filter') + ' vellicor'
    mlt_service: 'frei0r.vellicor'
    qml: 'ui.qml'
    // The version MLT reports for the module: an older one has no background, which the
    // panel sets, so Shotcut leaves the filter out of its list with it.
    minimumVersion: '2.2'

    // The three sliders fade in and out and take keyframes; the popups, the boxes and
    // the button do not.
    keyframes {
        allowAnimateIn: true
        allowAnimateOut: true
        simpleProperties: ['brush_size', 'opacity', 'spacing']
        parameters: [
            Parameter {
                name: qsTr('Max Brush Size')
                property: 'brush_size'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Opacity')
                property: 'opacity'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Extra Distance')
                property: 'spacing'
                isCurve: true
                minimum: 0
                maximum: 1
            }
        ]
    }
}
