@story_number 2
@window_style dark
@picture 0
野原です。
@page
@end
