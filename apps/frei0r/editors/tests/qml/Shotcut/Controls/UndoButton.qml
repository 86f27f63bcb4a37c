import QtQuick.Controls 2.12

Button {
    text: 'undo'
}
