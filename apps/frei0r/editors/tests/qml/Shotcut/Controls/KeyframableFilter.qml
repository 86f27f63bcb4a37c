import QtQuick 2.12

// Shotcut's base for filters with keyframes, reduced to what the panel relies on: a
// slider change sets the plain value, or a keyframe at the position when its
// keyframes button is on; the button toggles between the two.
Item {
    property var keyframableParameters: []
    property var startValues: []
    property var middleValues: []
    property var endValues: []
    property bool blockUpdate: true

    function resetSimpleKeyframes() {
        for (var i in keyframableParameters)
            filter.resetProperty(keyframableParameters[i]);
    }

    function initializeSimpleKeyframes() {
    }

    function getPosition() {
        return producer.position;
    }

    function isSimpleKeyframesActive() {
        return true;
    }

    function updateFilter(parameter, value, button, position) {
        if (blockUpdate)
            return;
        if (keyframableParameters.indexOf(parameter) < 0)
            throw new Error('not in keyframableParameters: ' + parameter);
        if (button.checked && position !== null) {
            filter.set(parameter, value, position);
        } else if (!button.checked) {
            filter.resetProperty(parameter);
            filter.set(parameter, value);
        }
    }

    function toggleKeyframes(isEnabled, parameter, value) {
        filter.resetProperty(parameter);
        if (isEnabled)
            filter.set(parameter, value, getPosition());
        else
            filter.set(parameter, value);
    }
}
