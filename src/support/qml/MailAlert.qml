// The "Couldn’t open Mail" alert: what went wrong, and the support address to copy.
import Tandemleaf.Support

SupportAlert {
    objectName: "mailAlert"
    title: "Couldn’t open Mail"
    actionText: "Copy Email Address"
}
