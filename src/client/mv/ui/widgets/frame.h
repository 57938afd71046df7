#pragma once
// A resizable border and background of seventeen bitmap pieces: corners,
// corner extensions, edges stretched between them and a centre. The pieces
// are its only children; setting its size lays them out.
#include "client/mv/ui/base/widgetcomposite.h"

class UIBitmap;

class Frame : public WidgetComposite {
public:
    // Storage order, which is also child and drawing order.
    enum Piece : int {
        eCenter,
        eTopLeftHoriz,
        eTopLeftVert,
        eTopLeft,
        eTopRightHoriz,
        eTopRightVert,
        eTopRight,
        eBottomLeftHoriz,
        eBottomLeftVert,
        eBottomLeft,
        eBottomRightHoriz,
        eBottomRightVert,
        eBottomRight,
        eTop,
        eLeft,
        eRight,
        eBottom,
        ePieceCount
    };

    Frame(const utlPoint& size, bool visible);

    Widget* GetWidgetAtPoint(const utlPoint& point) override;
    int Load(const TiXmlNode* node) override;
    void SetSize(const utlPoint& size) override;
    void SetEffect(const gfxUIEffect& effect) override;
    PyObject* CreatePyUIObject() override;
    // Refused: the pieces are the frame's only children.
    int InsertChild(Widget* child) override;
    int InsertChild(Widget* child, Widget* sibling) override;
    int RemoveChild(Widget* child) override;

    void LayoutPieces();
    UIBitmap* GetPiece(Piece p) const { return m_pieces[p]; }

private:
    UIBitmap* m_pieces[ePieceCount] = {};
};
