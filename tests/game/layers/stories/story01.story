# The girl in the meadow; then she smiles (picture 2 changes only her face).
@story_number 1
@window_style dark
@picture 1
野原に少女が立っている。
@page
@picture 2
少女はほほえんだ。
@page
@end
