// The effect's panel in Shotcut's Filters dock. Each control writes the frei0r
// parameter of the same name on the MLT filter: popups travel as numbers spread
// over 0..1 (the module takes any number to the nearest choice), sliders as 0..1,
// checkboxes as 0/1.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

Shotcut.KeyframableFilter {
    property string styleParam: 'style'
    property string brushSizeParam: 'brush_size'
    property string opacityParam: 'opacity'
    property string spacingParam: 'spacing'
    property string rateParam: 'rate'
    property string overLastParam: 'over_last'
    property string forceParam: 'force_rerender'
    property string qualityParam: 'high_quality'
    property string backgroundParam: 'background'
    property int styleDefault: 0
    property double brushSizeDefault: 13000 / 65536
    property double opacityDefault: 1
    property double spacingDefault: 0
    property int rateDefault: 0
    property bool overLastDefault: false
    property bool qualityDefault: true
    property int backgroundDefault: 0
    // Style has three choices at 0, 0.5 and 1; Rate four at 0, 1/3, 2/3 and 1;
    // Background two at 0 and 1.
    readonly property int styleSteps: 2
    readonly property int rateSteps: 3
    readonly property int backgroundSteps: 1

    // A parameter the project does not hold (one written by another host) has the
    // module's default, and the control shows that.
    function savedValue(name, fallback, position) {
        if (!filter.get(name))
            return fallback;
        return position === undefined ? filter.getDouble(name) : filter.getDouble(name, position);
    }

    function setControls() {
        var position = getPosition();
        blockUpdate = true;
        styleCombo.currentIndex = Math.round(savedValue(styleParam, styleDefault / styleSteps) * styleSteps);
        brushSizeSlider.value = savedValue(brushSizeParam, brushSizeDefault, position) * brushSizeSlider.maximumValue;
        brushSizeKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(brushSizeParam) > 0;
        opacitySlider.value = savedValue(opacityParam, opacityDefault, position) * opacitySlider.maximumValue;
        opacityKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(opacityParam) > 0;
        spacingSlider.value = savedValue(spacingParam, spacingDefault, position) * spacingSlider.maximumValue;
        spacingKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(spacingParam) > 0;
        rateCombo.currentIndex = Math.round(savedValue(rateParam, rateDefault / rateSteps) * rateSteps);
        backgroundCombo.currentIndex = Math.round(savedValue(backgroundParam, backgroundDefault / backgroundSteps) * backgroundSteps);
        overLastCheckBox.checked = savedValue(overLastParam, overLastDefault ? 1 : 0) > 0.5;
        qualityCheckBox.checked = savedValue(qualityParam, qualityDefault ? 1 : 0) > 0.5;
        blockUpdate = false;
        enableControls(isSimpleKeyframesActive());
    }

    function enableControls(enabled) {
        brushSizeSlider.enabled = opacitySlider.enabled = spacingSlider.enabled = enabled;
    }

    function updateSimpleKeyframes() {
        setControls();
        updateFilter(brushSizeParam, brushSizeSlider.value / brushSizeSlider.maximumValue, brushSizeKeyframesButton, null);
        updateFilter(opacityParam, opacitySlider.value / opacitySlider.maximumValue, opacityKeyframesButton, null);
        updateFilter(spacingParam, spacingSlider.value / spacingSlider.maximumValue, spacingKeyframesButton, null);
    }

    keyframableParameters: [brushSizeParam, opacityParam, spacingParam]
    startValues: [brushSizeDefault, 0, spacingDefault]
    middleValues: [brushSizeDefault, opacityDefault, spacingDefault]
    endValues: [brushSizeDefault, 0, spacingDefault]
    width: 350
    height: 320
    Component.onCompleted: {
        if (filter.isNew) {
            filter.set(styleParam, styleDefault / styleSteps);
            filter.set(brushSizeParam, brushSizeDefault);
            filter.set(opacityParam, opacityDefault);
            filter.set(spacingParam, spacingDefault);
            filter.set(rateParam, rateDefault / rateSteps);
            filter.set(overLastParam, overLastDefault);
            filter.set(forceParam, 0);
            filter.set(qualityParam, qualityDefault);
            filter.set(backgroundParam, backgroundDefault / backgroundSteps);
            filter.savePreset(preset.parameters);
        } else if (filter.getDouble(forceParam) > 0.5) {
            // A press whose release never came (the panel closed in between).
            filter.set(forceParam, 0);
        }
        setControls();
    }

    // Force Rerender acts when it switches on, so a press is on, then off again once
    // the preview has had time to paint a frame with it.
    Timer {
        id: forceRelease

        interval: 500
        onTriggered: filter.set(forceParam, 0)
    }

    GridLayout {
        anchors.fill: parent
        anchors.margins: 8
        columns: 4

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.Preset {
            id: preset

            parameters: [styleParam, brushSizeParam, opacityParam, spacingParam, rateParam, overLastParam, qualityParam, backgroundParam]
            Layout.columnSpan: 3
            onBeforePresetLoaded: {
                resetSimpleKeyframes();
            }
            onPresetSelected: {
                setControls();
                initializeSimpleKeyframes();
            }
        }

        Label {
            text: qsTr('Style')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ComboBox {
            id: styleCombo

            objectName: 'styleCombo'
            implicitWidth: 180
            model: [qsTr('Oily'), qsTr('Watercolor'), qsTr('Chalk')]
            onActivated: filter.set(styleParam, index / styleSteps)
        }

        Shotcut.UndoButton {
            objectName: 'styleUndo'
            onClicked: {
                styleCombo.currentIndex = styleDefault;
                filter.set(styleParam, styleDefault / styleSteps);
            }
            Layout.columnSpan: 2
        }

        Label {
            text: qsTr('Max brush size')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('The largest brush, from 0.15% to 20% of the longer side of the frame')
            }
        }

        Shotcut.SliderSpinner {
            id: brushSizeSlider

            objectName: 'brushSizeSlider'
            minimumValue: 0
            maximumValue: 100
            stepSize: 0.1
            decimals: 1
            suffix: ' %'
            onValueChanged: updateFilter(brushSizeParam, brushSizeSlider.value / brushSizeSlider.maximumValue, brushSizeKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: brushSizeSlider.value = brushSizeDefault * brushSizeSlider.maximumValue
        }

        Shotcut.KeyframesButton {
            id: brushSizeKeyframesButton

            objectName: 'brushSizeKeyframes'
            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, brushSizeParam, brushSizeSlider.value / brushSizeSlider.maximumValue);
            }
        }

        Label {
            text: qsTr('Opacity')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: opacitySlider

            objectName: 'opacitySlider'
            minimumValue: 0
            maximumValue: 100
            stepSize: 0.1
            decimals: 1
            suffix: ' %'
            onValueChanged: updateFilter(opacityParam, opacitySlider.value / opacitySlider.maximumValue, opacityKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: opacitySlider.value = opacityDefault * opacitySlider.maximumValue
        }

        Shotcut.KeyframesButton {
            id: opacityKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, opacityParam, opacitySlider.value / opacitySlider.maximumValue);
            }
        }

        Label {
            text: qsTr('Extra distance')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('Extra distance between brushes')
            }
        }

        Shotcut.SliderSpinner {
            id: spacingSlider

            objectName: 'spacingSlider'
            minimumValue: 0
            maximumValue: 100
            stepSize: 0.1
            decimals: 1
            suffix: ' %'
            onValueChanged: updateFilter(spacingParam, spacingSlider.value / spacingSlider.maximumValue, spacingKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: spacingSlider.value = spacingDefault * spacingSlider.maximumValue
        }

        Shotcut.KeyframesButton {
            id: spacingKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, spacingParam, spacingSlider.value / spacingSlider.maximumValue);
            }
        }

        Label {
            text: qsTr('Color/angle update')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('How quickly the color, angle and length of each stroke follow the picture')
            }
        }

        Shotcut.ComboBox {
            id: rateCombo

            objectName: 'rateCombo'
            implicitWidth: 220
            model: [qsTr('Slow, for a dissolve-like effect'), qsTr('Medium'), qsTr('Fast'), qsTr('Instantaneous, for a livelier effect')]
            onActivated: filter.set(rateParam, index / rateSteps)
        }

        Shotcut.UndoButton {
            onClicked: {
                rateCombo.currentIndex = rateDefault;
                filter.set(rateParam, rateDefault / rateSteps);
            }
            Layout.columnSpan: 2
        }

        Label {
            text: qsTr('Background')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('What shows between the strokes: the clip itself, or nothing (transparent), to lay the paint alone over the track below')
            }
        }

        Shotcut.ComboBox {
            id: backgroundCombo

            objectName: 'backgroundCombo'
            implicitWidth: 220
            model: [qsTr('Input frame'), qsTr('None (transparent)')]
            onActivated: filter.set(backgroundParam, index / backgroundSteps)
        }

        Shotcut.UndoButton {
            onClicked: {
                backgroundCombo.currentIndex = backgroundDefault;
                filter.set(backgroundParam, backgroundDefault / backgroundSteps);
            }
            Layout.columnSpan: 2
        }

        Item {
            width: 1
        }

        CheckBox {
            id: overLastCheckBox

            objectName: 'overLastCheckBox'
            text: qsTr('Render current over last')
            onCheckedChanged: {
                if (!blockUpdate)
                    filter.set(overLastParam, checked);
            }

            Shotcut.HoverTip {
                text: qsTr('For multiple exposure: paint each frame over the last result')
            }
        }

        Shotcut.UndoButton {
            onClicked: overLastCheckBox.checked = overLastDefault
            Layout.columnSpan: 2
        }

        Item {
            width: 1
        }

        CheckBox {
            id: qualityCheckBox

            objectName: 'qualityCheckBox'
            text: qsTr('High quality')
            onCheckedChanged: {
                if (!blockUpdate)
                    filter.set(qualityParam, checked);
            }

            Shotcut.HoverTip {
                text: qsTr('Smoother brush sampling; off for faster drafts')
            }
        }

        Shotcut.UndoButton {
            onClicked: qualityCheckBox.checked = qualityDefault
            Layout.columnSpan: 2
        }

        Item {
            width: 1
        }

        Shotcut.Button {
            id: forceButton

            objectName: 'forceButton'
            text: qsTr('Force Rerender')
            Layout.columnSpan: 3
            onClicked: {
                filter.set(forceParam, 1);
                forceRelease.restart();
            }

            Shotcut.HoverTip {
                text: qsTr('Clear the painting and start anew from this frame')
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }

    Connections {
        function onChanged() {
            setControls();
        }

        function onInChanged() {
            updateSimpleKeyframes();
        }

        function onOutChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateInChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateOutChanged() {
            updateSimpleKeyframes();
        }

        function onPropertyChanged(name) {
            setControls();
        }

        target: filter
    }

    Connections {
        function onPositionChanged() {
            setControls();
        }

        target: producer
    }
}
