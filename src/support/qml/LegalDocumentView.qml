// A legal document page: the document from the application's files, or a notice that it is
// missing with the support address.
import QtQuick
import QtQuick.Layouts
import Tandemleaf.Kit
import Tandemleaf.Support

Item {
    id: view

    required property string document // "privacy" or "terms"

    // Looked up once, when the page is made.
    readonly property string documentUrl: LegalDocuments.documentUrl(document)

    Loader {
        anchors.fill: parent
        sourceComponent: view.documentUrl !== "" ? pageComponent : unavailableComponent
    }

    Component {
        id: pageComponent
        LocalPageView { url: view.documentUrl }
    }

    Component {
        id: unavailableComponent
        Item {
            objectName: "unavailable"
            ColumnLayout {
                anchors.centerIn: parent
                width: Math.min(parent.width - 40, 360)
                spacing: 8
                Symbol {
                    Layout.alignment: Qt.AlignHCenter
                    name: "doc.questionmark"
                    size: 44
                    color: AppPalette.secondary
                }
                PlainText {
                    objectName: "unavailableTitle"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: LegalDocuments.title(view.document) + " isn’t available"
                    font.pixelSize: 17
                    font.weight: Font.Bold
                    color: AppPalette.primary
                }
                PlainText {
                    objectName: "unavailableDescription"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Write to " + SupportLinks.supportEmailAddress + " and we’ll send it to you."
                    font.pixelSize: 13
                    color: AppPalette.secondary
                }
            }
        }
    }
}
