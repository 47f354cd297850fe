/*
 * Builds a tree in which a parent owns its children and each child points back to it, a link set
 * when addChild() or setChildren() takes the child in.
 */
#include "QVL_SnifferTreeNode.h"

#include <utility>

QVL_SnifferTreeNode::QVL_SnifferTreeNode(QString name, QString value)
    : m_name(std::move(name))
    , m_value(std::move(value)) {}

std::unique_ptr<QVL_SnifferTreeNode> QVL_SnifferTreeNode::node() {
    return std::make_unique<QVL_SnifferTreeNode>();
}

std::unique_ptr<QVL_SnifferTreeNode> QVL_SnifferTreeNode::nodeWithDataName(const QString &name,
                                                                           const QString &value) {
    return std::make_unique<QVL_SnifferTreeNode>(name, value);
}

QVL_SnifferTreeNode *QVL_SnifferTreeNode::childAtIndex(quint64 index) const {
    return index < m_children.size() ? m_children[index].get() : nullptr;
}

QVL_SnifferTreeNode *QVL_SnifferTreeNode::addChild(std::unique_ptr<QVL_SnifferTreeNode> child) {
    if (!child)
        return nullptr;
    child->m_parent = this;
    m_children.push_back(std::move(child));
    // The move emptied the parameter, so the pointer comes from the vector; later growth moves
    // only the unique_ptrs, not the node.
    return m_children.back().get();
}

QVL_SnifferTreeNode *QVL_SnifferTreeNode::addChildWithDataName(const QString &name, const QString &value) {
    return addChild(nodeWithDataName(name, value));
}

void QVL_SnifferTreeNode::setChildren(std::vector<std::unique_ptr<QVL_SnifferTreeNode>> children) {
    // Nulls go first because the loop dereferences each entry: {a, null, b} leaves two children.
    std::erase(children, nullptr);
    for (auto &child : children)
        child->m_parent = this;
    // Destroys the former children with their subtrees, ending pointers to them.
    m_children = std::move(children);
}
