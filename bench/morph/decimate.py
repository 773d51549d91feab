# The reference of the reduction benchmark: vtkDecimatePro of the face (an OBJ
# dump) to the same triangle count, timed in-process; prints the best seconds
# and the triangles it reached.
#   decimate.py FACE.obj TRIANGLES RUNS OUTPUT
import sys
import time

import meshio
import vtk

m = meshio.read(sys.argv[1])
target, runs = int(sys.argv[2]), int(sys.argv[3])
pts = vtk.vtkPoints()
for p in m.points:
    pts.InsertNextPoint(*p)
cells = vtk.vtkCellArray()
for t in m.cells_dict['triangle']:
    cells.InsertNextCell(3)
    for i in t:
        cells.InsertCellPoint(int(i))
poly = vtk.vtkPolyData()
poly.SetPoints(pts)
poly.SetPolys(cells)
n = poly.GetNumberOfPolys()
best, got = None, 0
for _ in range(runs):
    d = vtk.vtkDecimatePro()
    d.SetInputData(poly)
    d.SetTargetReduction(1.0 - target / n)
    d.PreserveTopologyOff()
    d.BoundaryVertexDeletionOn()
    start = time.perf_counter()
    d.Update()
    took = time.perf_counter() - start
    got = d.GetOutput().GetNumberOfPolys()
    best = took if best is None else min(best, took)
open(sys.argv[4], 'w').write('%.9f %d\n' % (best, got))
