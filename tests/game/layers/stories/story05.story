@story_number 5
@window_style light
@picture 1
少女の絵です。
@page
@end
