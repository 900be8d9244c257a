/*
 * Builds a small element tree, writes it as indented XML and reads it back. qbvWriteXml walks the
 * tree recursively. qbvReadXml keeps a stack of pointers to the elements still open. Each open
 * element is the last child of the one below it, and children are only appended to the deepest
 * one, so no pointer on the stack is moved when a children vector grows.
 */
#include "qbvxmlelement.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <functional>

namespace {

// Deeper documents are refused: the tree is walked recursively. Filter
// documents nest a few rules deep.
constexpr int kMaxDepth = 256;

} // namespace

// Replaces the value of the first attribute with this name and keeps its place; a new name is
// appended, so attributes keep insertion order.
void QbvXmlElement::setAttribute(const QString& name, const QString& value)
{
    for (auto& attribute : attributes) {
        if (attribute.first == name) {
            attribute.second = value;
            return;
        }
    }
    attributes.append(qMakePair(name, value));
}

QString QbvXmlElement::attribute(const QString& name) const
{
    for (const auto& attribute : attributes) {
        if (attribute.first == name)
            return attribute.second;
    }
    return QString();
}

// The reference points into children and stays valid only until this element gets another child.
QbvXmlElement& QbvXmlElement::appendChild(const QString& tag)
{
    children.append(QbvXmlElement(tag));
    return children.last();
}

QString qbvWriteXml(const QbvXmlElement& root)
{
    QString text;
    QXmlStreamWriter writer(&text);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(1);
    // std::function lets the lambda call itself for each child.
    std::function<void(const QbvXmlElement&)> write = [&](const QbvXmlElement& element) {
        // An element with neither children nor text is written self-closed; its attributes follow,
        // since writeAttribute applies to the element just opened.
        if (element.children.isEmpty() && element.text.isEmpty()) {
            writer.writeEmptyElement(element.tag);
        } else {
            writer.writeStartElement(element.tag);
        }
        for (const auto& attribute : element.attributes)
            writer.writeAttribute(attribute.first, attribute.second);
        if (element.children.isEmpty() && element.text.isEmpty())
            return;
        // Text is written before all children, so text placed between children is not kept in its
        // place.
        if (!element.text.isEmpty())
            writer.writeCharacters(element.text);
        for (const QbvXmlElement& child : element.children)
            write(child);
        writer.writeEndElement();
    };
    write(root);
    // Closes any element still open.
    writer.writeEndDocument();
    // Without a declaration the writer still opens with a line break.
    if (text.startsWith(QLatin1Char('\n')))
        text.remove(0, 1);
    return text;
}

bool qbvReadXml(const QString& text, QbvXmlElement* root)
{
    QXmlStreamReader reader(text);
    QVector<QbvXmlElement*> open;
    bool haveRoot = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            QbvXmlElement* element;
            if (open.isEmpty()) {
                // A second top-level element is refused.
                if (haveRoot)
                    return false;
                *root = QbvXmlElement(reader.name().toString());
                element = root;
                haveRoot = true;
            } else {
                element = &open.last()->appendChild(reader.name().toString());
            }
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                element->attributes.append(qMakePair(attribute.name().toString(), attribute.value().toString()));
            open.append(element);
            // Checked after the push: 256 levels are read, the 257th is refused, and root is left
            // partly filled.
            if (open.size() > kMaxDepth)
                return false;
            break;
        }
        case QXmlStreamReader::EndElement:
            open.removeLast();
            break;
        case QXmlStreamReader::Characters:
            // Whitespace-only runs are skipped so the writer's indentation does not become text;
            // text split by child elements is joined into one string.
            if (!open.isEmpty() && !reader.isWhitespace())
                open.last()->text += reader.text();
            break;
        default:
            break;
        }
    }
    // Empty input has no root and gives false, as does any reader error; root may then hold a
    // partial tree.
    return !reader.hasError() && haveRoot;
}
