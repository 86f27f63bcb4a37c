// Our Shotcut interface driven as Shotcut drives it: meta.qml read as the filter list
// reads it, ui.qml loaded into a panel with a filter object that keeps the MLT
// properties the panel writes, then its controls worked one by one.
import QtQuick 2.12
import QtTest 1.12

Item {
    id: root

    width: 600
    height: 600

    // Shotcut's QmlFilter as the panel sees it: plain values and keyframes by name.
    QtObject {
        id: filter

        property bool isNew: true
        property int animateIn: 0
        property int animateOut: 0
        property int duration: 250
        property var values: ({})
        property var keyframes: ({})
        property var presetSaved: null

        signal changed()
        signal propertyChanged(string name)
        signal inChanged(int delta)
        signal outChanged(int delta)

        function reset(isNew, saved) {
            filter.isNew = isNew;
            values = saved || {};
            keyframes = {};
            presetSaved = null;
        }

        // Booleans are kept as 1 and 0, as Shotcut writes them into the project.
        function set(name, value, position) {
            if (typeof value === 'boolean')
                value = value ? 1 : 0;
            if (position === undefined || position < 0) {
                values[name] = String(value);
                delete keyframes[name];
            } else {
                if (!keyframes[name])
                    keyframes[name] = {};
                keyframes[name][position] = Number(value);
                delete values[name];
            }
        }

        // An animated property reads as its keyframes, position=value;...
        function get(name) {
            if (keyframes[name]) {
                var text = [];
                for (var key in keyframes[name])
                    text.push(key + '=' + keyframes[name][key]);
                return text.join(';');
            }
            return values[name] === undefined ? '' : values[name];
        }

        function getDouble(name, position) {
            var frames = keyframes[name];
            if (frames && position !== undefined) {
                var best = null;
                for (var key in frames) {
                    if (Number(key) <= position && (best === null || Number(key) > best))
                        best = Number(key);
                }
                if (best !== null)
                    return frames[best];
            }
            var text = values[name];
            return text === undefined ? 0 : Number(text);
        }

        function keyframeCount(name) {
            return keyframes[name] ? Object.keys(keyframes[name]).length : 0;
        }

        function resetProperty(name) {
            delete values[name];
            delete keyframes[name];
        }

        function savePreset(parameters) {
            presetSaved = parameters;
        }
    }

    QtObject {
        id: producer

        property int position: 0
    }

    Loader {
        id: panel

        anchors.fill: parent
        active: false
        source: Qt.resolvedUrl('../shotcut/ui.qml')
    }

    Loader {
        id: metadata

        active: false
        source: Qt.resolvedUrl('../shotcut/meta.qml')
    }

    TestCase {
        id: test

        name: 'ShotcutUi'
        when: windowShown

        // What the effect takes: the frei0r parameters and their defaults.
        readonly property var defaults: ({
            'style': 0,
            'brush_size': 13000 / 65536,
            'opacity': 1,
            'spacing': 0,
            'rate': 0,
            'over_last': 0,
            'force_rerender': 0,
            'high_quality': 1,
            'background': 0
        })

        function open(isNew, saved) {
            panel.active = false;
            filter.reset(isNew, saved);
            panel.active = true;
            compare(panel.status, Loader.Ready, 'ui.qml loads');
            return panel.item;
        }

        function control(name) {
            var found = findChild(panel.item, name);
            verify(found, name + ' is in the panel');
            return found;
        }

        function test_metadata_names_the_service_and_its_panel() {
            metadata.active = true;
            compare(metadata.status, Loader.Ready, 'meta.qml loads');
            var meta = metadata.item;
            compare(meta.mlt_service, 'frei0r.vellicor');
            compare(meta.qml, 'ui.qml');
            compare(meta.name, 'Vellicor');
            compare(meta.minimumVersion, '2.2', 'the first module with a background');
            // Shotcut matches a filter in a project to a panel by its shotcut:filter
            // property, or by the service when there is none (projects made elsewhere):
            // one id for both.
            compare(meta.objectName, '', 'the panel is known by its service name');
            var words = meta.keywords.split(' ');
            var wanted = ['paint', 'brush', 'oil', 'watercolor', 'chalk', 'vellicor'];
            for (var i in wanted)
                verify(words.indexOf(wanted[i]) >= 0, 'keyword ' + wanted[i]);
            // Every keyframed property is one of the effect's, and a slider.
            compare(meta.keyframes.simpleProperties, ['brush_size', 'opacity', 'spacing']);
            compare(meta.keyframes.parameters.length, 3);
            for (var j = 0; j < meta.keyframes.parameters.length; ++j)
                compare(meta.keyframes.parameters[j].property, meta.keyframes.simpleProperties[j]);
        }

        function test_a_new_filter_gets_every_default() {
            open(true);
            compare(Object.keys(filter.values).sort(), Object.keys(defaults).sort(), 'the properties set');
            for (var name in defaults)
                fuzzyCompare(Number(filter.values[name]), defaults[name], 1e-6, name);
            verify(filter.presetSaved.indexOf('force_rerender') < 0, 'presets leave the button out');
            compare(filter.presetSaved.length, 8);
        }

        function test_each_control_writes_its_parameter_data() {
            return [
                { tag: 'Style Watercolor', control: 'styleCombo', act: 'activate', arg: 1, name: 'style', value: 0.5 },
                { tag: 'Style Chalk', control: 'styleCombo', act: 'activate', arg: 2, name: 'style', value: 1 },
                { tag: 'Rate Medium', control: 'rateCombo', act: 'activate', arg: 1, name: 'rate', value: 1 / 3 },
                { tag: 'Rate Instantaneous', control: 'rateCombo', act: 'activate', arg: 3, name: 'rate', value: 1 },
                { tag: 'Max brush size 35%', control: 'brushSizeSlider', act: 'slide', arg: 35, name: 'brush_size', value: 0.35 },
                { tag: 'Opacity 60%', control: 'opacitySlider', act: 'slide', arg: 60, name: 'opacity', value: 0.6 },
                { tag: 'Extra distance 100%', control: 'spacingSlider', act: 'slide', arg: 100, name: 'spacing', value: 1 },
                { tag: 'Render over last', control: 'overLastCheckBox', act: 'click', name: 'over_last', value: 1 },
                { tag: 'High quality off', control: 'qualityCheckBox', act: 'click', name: 'high_quality', value: 0 },
                { tag: 'Background none', control: 'backgroundCombo', act: 'activate', arg: 1, name: 'background', value: 1 }
            ];
        }

        function test_each_control_writes_its_parameter(data) {
            open(true);
            var item = control(data.control);
            if (data.act === 'activate') {
                item.currentIndex = data.arg;
                item.activated(data.arg);
            } else if (data.act === 'slide') {
                item.value = data.arg;
            } else {
                mouseClick(item);
            }
            fuzzyCompare(Number(filter.values[data.name]), data.value, 1e-6, data.name);
            for (var name in defaults) {
                if (name !== data.name)
                    fuzzyCompare(Number(filter.values[name]), defaults[name], 1e-6, name + ' unchanged');
            }
        }

        function test_saved_values_show_in_the_controls_data() {
            return [
                // Written by another host: what is missing has the module's default.
                // (A project saved before the module had a background shows the input frame.)
                { tag: 'nothing saved', saved: {}, style: 0, rate: 0, brush: 100 * 13000 / 65536, overLast: false, quality: true, background: 0 },
                { tag: 'all off', saved: { 'style': '0', 'rate': '0', 'brush_size': '0', 'over_last': '0', 'high_quality': '0', 'background': '0' },
                  style: 0, rate: 0, brush: 0, overLast: false, quality: false, background: 0 },
                { tag: 'chalk, fast, all on', saved: { 'style': '1', 'rate': '0.666667', 'brush_size': '0.5', 'over_last': '1', 'high_quality': '1', 'background': '1' },
                  style: 2, rate: 2, brush: 50, overLast: true, quality: true, background: 1 },
                // Other hosts may write any number; the nearest choice shows.
                { tag: 'between choices', saved: { 'style': '0.3', 'rate': '0.9', 'background': '0.7' }, style: 1, rate: 3, brush: 100 * 13000 / 65536, overLast: false, quality: true, background: 1 }
            ];
        }

        function test_saved_values_show_in_the_controls(data) {
            open(false, data.saved);
            compare(control('styleCombo').currentIndex, data.style, 'style');
            compare(control('rateCombo').currentIndex, data.rate, 'rate');
            fuzzyCompare(control('brushSizeSlider').value, data.brush, 1e-6, 'brush size');
            compare(control('overLastCheckBox').checked, data.overLast, 'over last');
            compare(control('qualityCheckBox').checked, data.quality, 'high quality');
            compare(control('backgroundCombo').currentIndex, data.background, 'background');
            compare(filter.values, data.saved, 'showing them changes nothing');
        }

        function test_brush_size_keyframes() {
            open(true);
            var slider = control('brushSizeSlider');
            mouseClick(control('brushSizeKeyframes'));
            producer.position = 50;
            slider.value = 40;
            compare(filter.keyframeCount('brush_size'), 2);
            fuzzyCompare(filter.getDouble('brush_size', 0), 13000 / 65536, 1e-6, 'first keyframe');
            fuzzyCompare(filter.getDouble('brush_size', 50), 0.4, 1e-6, 'keyframe at 50');
            producer.position = 0;
        }

        function test_force_rerender_is_a_press_on_then_off() {
            open(true);
            mouseClick(control('forceButton'));
            compare(filter.values['force_rerender'], '1', 'pressed');
            tryCompare(filter.values, 'force_rerender', '0', 2000, 'released');
        }

        function test_a_press_left_on_in_a_project_is_released_on_opening() {
            open(false, { 'force_rerender': '1', 'style': '0.5' });
            compare(filter.values['force_rerender'], '0');
        }
    }
}
