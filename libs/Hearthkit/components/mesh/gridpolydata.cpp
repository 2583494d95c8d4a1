#include "gridpolydata.h"

#include <string.h>

#include "memorypool.h"
#include "memtrack.h"

static void polyCellFree(PolyGrid *grid, PolyCell *cell)
{
	if (!cell)
		return;
	if (cell->children) {
		for (int i = 0; i < 8; i++)
			polyCellFree(grid, cell->children[i]);
		if (grid->memPoolPolyCellChildren)
			mpFree(grid->memPoolPolyCellChildren, cell->children);
	}
	if (cell->tri_idxs) {
		// Lists longer than one pool block live on the tracked heap.
		if (cell->tri_count > POLYGRID_TRI_IDX_BLOCK || !grid->memPoolPolyCellTriIdxs)
			memTrackFree(cell->tri_idxs, MEMTRACK_BLOCK_ORDINARY);
		else
			mpFree(grid->memPoolPolyCellTriIdxs, cell->tri_idxs);
	}
	if (grid->memPoolPolyCell)
		mpFree(grid->memPoolPolyCell, cell);
}

void polyGridFree(PolyGrid *grid)
{
	if (!grid)
		return;
	polyCellFree(grid, grid->cell);
	if (grid->memPoolPolyCell)
		destroyMemoryPool(grid->memPoolPolyCell);
	if (grid->memPoolPolyCellChildren)
		destroyMemoryPool(grid->memPoolPolyCellChildren);
	if (grid->memPoolPolyCellTriIdxs)
		destroyMemoryPool(grid->memPoolPolyCellTriIdxs);
	memset(grid, 0, sizeof(*grid));
}
