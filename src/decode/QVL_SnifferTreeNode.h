#pragma once

#include <QString>

#include <memory>
#include <vector>

// One line of a packet's detail tree: a name, a value, a back reference to the node it was
// added to, and the children it owns in insertion order.
class QVL_SnifferTreeNode final {
public:
    Q_DISABLE_COPY_MOVE(QVL_SnifferTreeNode)

    QVL_SnifferTreeNode() = default;
    QVL_SnifferTreeNode(QString name, QString value);
    ~QVL_SnifferTreeNode() = default;

    [[nodiscard]] static std::unique_ptr<QVL_SnifferTreeNode> node();
    [[nodiscard]] static std::unique_ptr<QVL_SnifferTreeNode> nodeWithDataName(const QString &name,
                                                                               const QString &value);

    [[nodiscard]] quint64 childCount() const { return m_children.size(); }
    // The index must be below childCount(); an index beyond it gives null.
    [[nodiscard]] QVL_SnifferTreeNode *childAtIndex(quint64 index) const;
    // Takes the child, makes this node its parent and appends it; returns the child.
    QVL_SnifferTreeNode *addChild(std::unique_ptr<QVL_SnifferTreeNode> child);
    QVL_SnifferTreeNode *addChildWithDataName(const QString &name, const QString &value);
    void removeAllChildren() { m_children.clear(); }

    [[nodiscard]] const QString &name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    [[nodiscard]] const QString &value() const { return m_value; }
    void setValue(const QString &value) { m_value = value; }
    [[nodiscard]] QVL_SnifferTreeNode *parent() const { return m_parent; }
    void setParent(QVL_SnifferTreeNode *parent) { m_parent = parent; }
    [[nodiscard]] const std::vector<std::unique_ptr<QVL_SnifferTreeNode>> &children() const {
        return m_children;
    }
    // Replaces the children; each new child's parent becomes this node, as with addChild().
    void setChildren(std::vector<std::unique_ptr<QVL_SnifferTreeNode>> children);

private:
    QString m_name;
    QString m_value;
    QVL_SnifferTreeNode *m_parent = nullptr;
    std::vector<std::unique_ptr<QVL_SnifferTreeNode>> m_children;
};
