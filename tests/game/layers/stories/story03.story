@story_number 3
@window_style dark
@picture 0
野原です。
@page
@end
